#!/usr/bin/env python3
"""Lays out the kit's resource sets in a build folder and writes their .qrc
files.

The artwork of the kit is not ours to ship, so this stands in for it with the
exact names the components use: Open Sans and Roboto are copied from Debian's
font packages, the icons are our own simple drawings (ICONS below) and the
images plain stand-ins. The Golos fonts have no free stand-in and stay out: the
plug-in adds only the fonts the resources hold, and text asked for in Golos
is drawn in Open Sans.
"""
import argparse
import math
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


# Our own icon drawings, on a 16-unit grid that the SVG scales to the folder's
# size. Black on transparent: the icon item recolours an icon by its alpha.
STROKE = 'fill="none" stroke="#000" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"'


def _n(v):
    return f"{v:.2f}".rstrip("0").rstrip(".")


def _poly(points):
    return "M" + " L".join(f"{_n(x)} {_n(y)}" for x, y in points) + " Z"


def _disc(cx, cy, r):
    return (f"M{_n(cx - r)} {_n(cy)} a{_n(r)} {_n(r)} 0 1 0 {_n(2 * r)} 0 "
            f"a{_n(r)} {_n(r)} 0 1 0 {_n(-2 * r)} 0 Z")


def _band(points, half):
    """The outline of a polyline drawn half units either side, with mitred
    bends and square ends: a hole for an even-odd fill where a stroke cannot
    cut one."""
    def unit(a, b):
        dx, dy = b[0] - a[0], b[1] - a[1]
        d = math.hypot(dx, dy)
        return dx / d, dy / d

    dirs = [unit(points[i], points[i + 1]) for i in range(len(points) - 1)]
    left, right = [], []
    for i, p in enumerate(points):
        if i == 0:
            tx, ty = dirs[0]
            p = (p[0] - tx * half, p[1] - ty * half)
            nx, ny, scale = -ty, tx, 1.0
        elif i == len(points) - 1:
            tx, ty = dirs[-1]
            p = (p[0] + tx * half, p[1] + ty * half)
            nx, ny, scale = -ty, tx, 1.0
        else:
            (ax, ay), (bx, by) = dirs[i - 1], dirs[i]
            mx, my = -(ay + by), ax + bx
            m = math.hypot(mx, my)
            nx, ny = mx / m, my / m
            scale = 1 / (nx * -ay + ny * ax)
        left.append((p[0] + nx * half * scale, p[1] + ny * half * scale))
        right.append((p[0] - nx * half * scale, p[1] - ny * half * scale))
    return _poly(left + right[::-1])


def _gear(cx, cy, teeth, outer, inner, hole):
    """Tapered teeth (offsets: parts of one tooth's angle) round a hub with a
    hole."""
    points = []
    step = 2 * math.pi / teeth
    for i in range(teeth):
        for part, r in ((-0.4, inner), (-0.24, outer), (0.24, outer), (0.4, inner)):
            a = (i + part) * step
            points.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return _poly(points) + " " + _disc(cx, cy, hole)


def _saltire(cx, cy, reach, half):
    """A diagonal cross as one outline (two crossing bands would cancel
    where they overlap under an even-odd fill)."""
    arm = [(-half, -reach), (half, -reach), (half, -half)]
    points = []
    for turn in range(4):
        a = math.pi / 4 + turn * math.pi / 2
        c, s = math.cos(a), math.sin(a)
        points += [(cx + x * c - y * s, cy + x * s + y * c) for x, y in arm]
    return _poly(points)


def _crescent():
    # A disc with a smaller one taken off its upper right.
    (x1, y1, r1), (x2, y2, r2) = (7.5, 8.5, 6), (11.5, 4.5, 5)
    d = math.hypot(x2 - x1, y2 - y1)
    a = (r1 * r1 - r2 * r2 + d * d) / (2 * d)
    h = math.sqrt(r1 * r1 - a * a)
    mx, my = x1 + a * (x2 - x1) / d, y1 + a * (y2 - y1) / d
    p = (mx + h * (y2 - y1) / d, my - h * (x2 - x1) / d)
    q = (mx - h * (y2 - y1) / d, my + h * (x2 - x1) / d)
    return (f"M{_n(p[0])} {_n(p[1])} A{r1} {r1} 0 1 0 {_n(q[0])} {_n(q[1])} "
            f"A{r2} {r2} 0 0 1 {_n(p[0])} {_n(p[1])} Z")


def stroke(d):
    return f'<path d="{d}" {STROKE}/>'


def fill(d):
    return f'<path d="{d}" fill="#000" fill-rule="evenodd"/>'


CHEVRON = {"down": "M4 6 L8 10 L12 6", "up": "M4 10 L8 6 L12 10",
           "left": "M10 4 L6 8 L10 12", "right": "M6 4 L10 8 L6 12"}
CROSS = "M4 4 L12 12 M12 4 L4 12"
EXCLAMATION = [_poly([(7.1, 4), (8.9, 4), (8.6, 9.5), (7.4, 9.5)]), _disc(8, 11.6, 1)]


def _circle_with(*holes):
    return fill(" ".join((_disc(8, 8, 7),) + holes))


ICONS = {
    "base-actions_agree": stroke("M3.5 8.5 L6.5 11.5 L12.5 4.5"),
    "base-actions_back": stroke(CHEVRON["left"]),
    "base-actions_close": stroke(CROSS),
    "base-actions_decline": stroke(CROSS),
    "base-actions_forward": stroke(CHEVRON["right"]),
    "base-actions_sort_down": fill("M4 6 H12 L8 11 Z"),
    "base-actions_sort_up": fill("M4 10 H12 L8 5 Z"),
    "base-actions_update-alt": stroke("M13 8 A5 5 0 1 1 8 3") + fill("M7.5 0.5 L11 3 L7.5 5.5 Z"),
    "base_expand": stroke(CHEVRON["down"]),
    "base_settings": fill(_gear(8, 8, 8, 7.2, 5.4, 2.2)),
    "base_textfield_arrow-down": stroke(CHEVRON["down"]),
    "base_textfield_arrow-up": stroke(CHEVRON["up"]),
    "devices_collapse-all": stroke("M2.5 2.5 H13.5 V13.5 H2.5 Z M5 8 H11"),
    "devices_expand-all": stroke("M2.5 2.5 H13.5 V13.5 H2.5 Z M5 8 H11 M8 5 V11"),
    "menu_left-arrow": stroke(CHEVRON["left"]),
    "menu_right-arrow": stroke(CHEVRON["right"]),
    "status_alert": _circle_with(*EXCLAMATION),
    "status_attention": fill(" ".join([_poly([(8, 1), (15.5, 14.5), (0.5, 14.5)]),
                                       _poly([(7.1, 5.5), (8.9, 5.5), (8.6, 10), (7.4, 10)]), _disc(8, 12.2, 1)])),
    "status_chevron": _circle_with(_band([(4.5, 8.3), (7, 10.8), (11.5, 5.8)], 0.85)),
    "status_error_alt": _circle_with(_saltire(8, 8, 4, 0.85)),
    "status_information_alt": _circle_with(_disc(8, 4.6, 1), _poly([(7.1, 6.8), (8.9, 6.8), (8.9, 12), (7.1, 12)])),
    "table_table_end": stroke("M4.5 4 L8.5 8 L4.5 12 M11.5 4 V12"),
    "table_table_left": stroke(CHEVRON["left"]),
    "table_table_right": stroke(CHEVRON["right"]),
    "table_table_start": stroke("M11.5 4 L7.5 8 L11.5 12 M4.5 4 V12"),
    "table_tree_close": stroke(CHEVRON["right"]),
    "table_tree_open": stroke(CHEVRON["down"]),
    "tabs_long-arrow-left": stroke("M13.5 8 H2.5 M6.5 4 L2.5 8 L6.5 12"),
    "tabs_long-arrow-right": stroke("M2.5 8 H13.5 M9.5 4 L13.5 8 L9.5 12"),
    "textinput_action": fill(" ".join(_disc(x, 8, 1.4) for x in (3, 8, 13))),
    "textinput_arrow-down": stroke(CHEVRON["down"]),
    "textinput_arrow-up": stroke(CHEVRON["up"]),
    "textinput_clear": stroke("M4.5 4.5 L11.5 11.5 M11.5 4.5 L4.5 11.5"),
    "textinput_counterextended_dec": stroke("M3 8 H13"),
    "textinput_counterextended_inc": stroke("M3 8 H13 M8 3 V13"),
    "toolbar_dock-maximize": stroke("M8 4 L4 8 L8 12 M12.5 4 L8.5 8 L12.5 12"),
    "toolbar_dock-minimize": stroke("M3.5 4 L7.5 8 L3.5 12 M8 4 L12 8 L8 12"),
    "column_sort_ascending_order": stroke("M8 13 V3 M4 7 L8 3 L12 7"),
    "column_sort_descending_order": stroke("M8 3 V13 M4 9 L8 13 L12 9"),
    "moon": fill(_crescent()),
}

# A name the table lacks still shows as an icon, a framed dot, rather than as
# nothing.
FALLBACK = stroke("M3 3 H13 V13 H3 Z") + fill(_disc(8, 8, 2))


def icon_svg(size, name):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 16 16">'
            f'<title>{escape(name)}</title>{ICONS.get(name, FALLBACK)}</svg>\n')


def image_svg(size, label, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 {size} {size}">'
            f'<title>{escape(label)}</title>{body}</svg>\n')


def preloader_svg(size):
    """Three quarters of a ring: turning, it reads as work under way."""
    r = size * 0.4
    c = size / 2
    return image_svg(size, "preloader",
                     f'<path d="M{_n(c)} {_n(c - r)} A{_n(r)} {_n(r)} 0 1 1 {_n(c - r)} {_n(c)}" fill="none" '
                     f'stroke="#02AB3C" stroke-width="{_n(size / 10)}" stroke-linecap="round"/>')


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
    write(os.path.join(c2, "images", "about_background.svg"),
          image_svg(600, "about background", '<rect x="150" y="150" width="300" height="150" fill="#1A73E8"/>'
                                             '<rect x="150" y="300" width="300" height="150" fill="#F9AB00"/>'))
    write(os.path.join(c2, "images", "preloader_image.svg"), preloader_svg(48))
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
