#pragma once

#include <QStringList>

// The process-wide steps of the plug-in's type registration, apart from the
// plug-in class so that they can be run on lists of their own.
namespace hlcomponents {

// The 28 font resources of the kit, in the order they are added.
const QStringList &kitFonts();

// The fonts of kitFonts() that this build's resources hold, in the same
// order. A family the build could not get (tools/make_assets.py) is left
// out here, so that its absence is not reported as a broken font at every
// start.
QStringList shippedKitFonts();

// Keeps an icon theme whose name contains "icons_"; any other becomes
// "icons_2.1".
void chooseIconTheme();

// Adds each font to the application font database, reporting each one the
// database refuses, then sets the application font to the kit's families.
// A kit family that neither the fonts nor the system provide is drawn in the
// next kit family. Returns how many were added.
int registerFonts(const QStringList &fonts);

// The plug-in's font step: registerFonts() over shippedKitFonts().
int registerKitFonts();

}  // namespace hlcomponents
