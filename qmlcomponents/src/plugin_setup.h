#pragma once

#include <QStringList>

// The process-wide steps of the plug-in's type registration, apart from the
// plug-in class so that they can be run on lists of their own.
namespace hlcomponents {

// The 28 font resources of the kit, in the order they are added.
const QStringList &kitFonts();

// Keeps an icon theme whose name contains "icons_"; any other becomes
// "icons_2.1".
void chooseIconTheme();

// Adds each font to the application font database, reporting each one the
// database refuses, then sets the application font to the kit's families.
// Returns how many were added.
int registerFonts(const QStringList &fonts);

}  // namespace hlcomponents
