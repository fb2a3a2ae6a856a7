#!/usr/bin/env python3
"""Lays out the kit's resource sets in a build folder and writes their .qrc
files.

The artwork of the kit is not ours to ship, so this stands in for it with the
exact names the components use: Open Sans and Roboto are copied from Debian's
font packages, and every icon and image is a small placeholder drawing. The
Golos fonts have no free stand-in and stay out: the font database then refuses
them and the application font falls back to Open Sans.
"""
import argparse
import os
import shutil
import struct
import zlib
from xml.sax.saxutils import escape

# The icon categories of the newer themes, by folder size.
CATEGORIES = {
    16: ["additional-actions", "additional-objects", "base", "base-actions", "certificate", "connect", "devices",
         "direction", "display", "labels", "menu", "network", "physical-devices", "server", "status", "table",
         "tabs", "textinput", "users", "view", "virtual-devices"],
    24: ["additional-actions", "additional-objects", "base", "base-actions", "certificate", "devices", "direction",
         "display", "groups", "ids", "kc", "labels", "network", "physical-devices", "server", "status", "system",
         "toolbar", "users", "virtual-devices"],
}
# The oldest theme's folders: all of size 16, with a number before the name.
OLD_CATEGORIES = ["base", "base-actions", "certificate", "connect", "devices", "direction", "display", "labels",
                  "menu", "network", "server", "status", "table", "tabs", "textinput", "toolbar", "users"]

THEMES = [("icons_2.1", "Pavonex Icon 2.1 Theme", "icons_2.0"),
          ("icons_2.0", "Pavonex Icon 2.0 Theme", "icons_1.0"),
          ("icons_1.0", "Pavonex Icon 1.0 Theme", "icons_0.1")]

OPEN_SANS = {  # resource name -> Debian's file name
    "OpenSans-ExtraBold.ttf": "OpenSans-ExtraBold.ttf", "OpenSans-Bold.ttf": "OpenSans-Bold.ttf",
    "OpenSans-BoldItalic.ttf": "OpenSans-BoldItalic.ttf", "OpenSans-SemiBoldItalic.ttf": "OpenSans-SemiboldItalic.ttf",
    "OpenSans-SemiBold.ttf": "OpenSans-Semibold.ttf", "OpenSans-LightItalic.ttf": "OpenSans-LightItalic.ttf",
    "OpenSans-Light.ttf": "OpenSans-Light.ttf", "OpenSans-ExtraBoldItalic.ttf": "OpenSans-ExtraBoldItalic.ttf",
    "OpenSans-Italic.ttf": "OpenSans-Italic.ttf", "OpenSans-Regular.ttf": "OpenSans-Regular.ttf",
}
ROBOTO = ["Roboto-Bold.ttf", "Roboto-Black.ttf", "Roboto-BlackItalic.ttf", "Roboto-Medium.ttf", "Roboto-Thin.ttf",
          "Roboto-Light.ttf", "Roboto-BoldItalic.ttf", "Roboto-Italic.ttf", "Roboto-MediumItalic.ttf",
          "Roboto-LightItalic.ttf", "Roboto-ThinItalic.ttf", "Roboto-Regular.ttf"]


def icon_svg(size, label):
    """Two colours and a transparent margin, so that a recoloured icon shows
    its shape and an uncoloured one its own colours."""
    q = size / 4
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 {size} {size}">'
            f'<title>{escape(label)}</title>'
            f'<rect x="{q}" y="{q}" width="{2 * q}" height="{q}" fill="#1A73E8"/>'
            f'<rect x="{q}" y="{2 * q}" width="{2 * q}" height="{q}" fill="#F9AB00"/></svg>\n')


def png(width, height, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = b"\x00" + bytes(rgba) * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    # Unchanged files keep their time stamps, so that a new configuration does
    # not rebuild the resources.
    if os.path.exists(path):
        with open(path, "rb") as f:
            old = f.read()
        if old == (data if isinstance(data, bytes) else data.encode()):
            return
    with open(path, mode) as f:
        f.write(data)


def copy(src, dst):
    with open(src, "rb") as f:
        write(dst, f.read())


def qrc(path, prefix, files):
    """files: (alias inside the prefix, absolute file path)."""
    lines = ['<!DOCTYPE RCC><RCC version="1.0">', f'<qresource prefix="{prefix}">']
    lines += [f'  <file alias="{escape(a)}">{escape(p)}</file>' for a, p in sorted(files)]
    lines += ["</qresource>", "</RCC>", ""]
    write(path, "\n".join(lines))


def tree(root):
    out = []
    for d, _, names in os.walk(root):
        for n in names:
            full = os.path.join(d, n)
            out.append((os.path.relpath(full, root), full))
    return out


def icon_themes(out, names):
    for theme, comment, inherits in THEMES:
        base = os.path.join(out, "icons", theme)
        if theme == "icons_1.0":
            folders = [f"16x16/{i + 1:03d}_{c}" for i, c in enumerate(OLD_CATEGORIES)]
            sizes = {f: 16 for f in folders}
        else:
            folders = [f"{s}x{s}/{c}" for s in (16, 24) for c in CATEGORIES[s]]
            sizes = {f: int(f.split("x")[0]) for f in folders}
        for name in names:
            category = name.split("_", 1)[0]
            for folder in folders:
                if folder.rsplit("/", 1)[1].split("_", 1)[-1] == category:
                    write(os.path.join(base, folder, name + ".svg"), icon_svg(sizes[folder], name))
        index = ["[Icon Theme]", f"Name={theme}", f"Comment={comment}", f"Inherits={inherits}",
                 "Directories=" + ",".join(folders), ""]
        for folder in folders:
            index += [f"[{folder}]", f"Size={sizes[folder]}", "Type=Scalable", ""]
        write(os.path.join(base, "index.theme"), "\n".join(index))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True, help="the kit's source folder")
    ap.add_argument("--out", required=True)
    ap.add_argument("--open-sans", default="/usr/share/fonts/truetype/open-sans")
    ap.add_argument("--roboto", default="/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF")
    a = ap.parse_args()
    out = a.out

    for name, debian in OPEN_SANS.items():
        copy(os.path.join(a.open_sans, debian), os.path.join(out, "fonts", "OpenSans", name))
    for name in ROBOTO:
        copy(os.path.join(a.roboto, name), os.path.join(out, "fonts", "Roboto", name))

    with open(os.path.join(a.source, "tools", "icon_names.txt")) as f:
        names = [l.strip() for l in f if l.strip() and not l.startswith("#")]
    icon_themes(out, names)

    c2 = os.path.join(out, "components2")
    for n in ("column_sort_ascending_order", "column_sort_descending_order", "moon"):
        write(os.path.join(c2, "icons", n + ".svg"), icon_svg(16, n))
    write(os.path.join(c2, "images", "about_background.svg"), icon_svg(600, "about background"))
    write(os.path.join(c2, "images", "preloader_image.svg"), icon_svg(48, "preloader"))
    write(os.path.join(c2, "images", "about_logo@2x.png"), png(64, 64, (2, 171, 60, 255)))
    write(os.path.join(c2, "images", "about_background_image@2x.png"), png(64, 64, (240, 240, 240, 255)))
    write(os.path.join(out, "images", "placeholder.svg"), icon_svg(16, "older set image"))

    qml = os.path.join(a.source, "qml")
    qrc(os.path.join(out, "components.qrc"), "/components", tree(os.path.join(qml, "components")))
    qrc(os.path.join(out, "components2.qrc"), "/components2", tree(os.path.join(qml, "components2")) + tree(c2))
    qrc(os.path.join(out, "fonts.qrc"), "/fonts", tree(os.path.join(out, "fonts")))
    qrc(os.path.join(out, "images.qrc"), "/images", tree(os.path.join(out, "images")))
    qrc(os.path.join(out, "icons.qrc"), "/icons", tree(os.path.join(out, "icons")))


if __name__ == "__main__":
    main()
