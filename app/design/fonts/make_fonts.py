#!/usr/bin/python3
"""Makes the static font faces of the design system from installed font files.

Qt 6.4 can set neither a font-variation axis nor an OpenType feature, so every
face that a text style needs (a family at one weight and optical size, with
some features always on) is cut here from the variable or static fonts that
scripts/setup installed, renamed to a family of its own, and listed in a
resource collection file together with the fonts' licences. Runs offline.

The plan (one face a line: name|source|weight|opsz|soft|wonk|features|ext) comes
from the app's own typography code through zds_font_plan.
"""
import argparse
import os
import sys

from fontTools.ttLib import TTFont
from fontTools.varLib import instancer


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plan", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--qrc", required=True)
    parser.add_argument("--inter-text", required=True)
    parser.add_argument("--inter-display", required=True)
    parser.add_argument("--fraunces", required=True)
    parser.add_argument("--fraunces-ext", required=True)
    parser.add_argument("--mono-dir", required=True)
    parser.add_argument("--arabic-dir", required=True)
    parser.add_argument("--cjk", required=True)
    parser.add_argument("--licence", action="append", default=[], help="file-name=path")
    return parser.parse_args()


MONO_WEIGHTS = {100: "Thin", 200: "ExtraLight", 300: "Light", 400: "Regular", 500: "Medium",
                600: "SemiBold", 700: "Bold", 800: "ExtraBold"}
ARABIC_WEIGHTS = {400: "Regular", 500: "Medium", 600: "SemiBold", 700: "Bold"}


def single_substitutions(font, tag):
    """The glyph mapping of every single substitution that the feature applies."""
    mapping = {}
    if "GSUB" not in font:
        return mapping
    table = font["GSUB"].table
    indices = set()
    for record in table.FeatureList.FeatureRecord:
        if record.FeatureTag == tag:
            indices.update(record.Feature.LookupListIndex)
    for index in sorted(indices):
        lookup = table.LookupList.Lookup[index]
        for subtable in lookup.SubTable:
            if lookup.LookupType == 7:
                if subtable.ExtensionLookupType != 1:
                    continue
                subtable = subtable.ExtSubTable
            elif lookup.LookupType != 1:
                continue
            mapping.update(subtable.mapping)
    if not mapping:
        sys.exit("make_fonts: the feature %s has no single substitution to freeze" % tag)
    return mapping


def freeze(font, tag):
    """Makes the feature's substitutes the default glyphs of their characters."""
    mapping = single_substitutions(font, tag)
    for subtable in font["cmap"].tables:
        if not subtable.isUnicode():
            continue
        for code, glyph in list(subtable.cmap.items()):
            if glyph in mapping:
                subtable.cmap[code] = mapping[glyph]


def rename(font, family, weight):
    postscript = "".join(ch for ch in family if ch.isalnum())
    name = font["name"]
    for record in list(name.names):
        if record.nameID in (1, 2, 3, 4, 6, 16, 17, 21, 22, 25):
            name.removeNames(nameID=record.nameID)
    name.setName(family, 1, 3, 1, 0x409)
    name.setName("Regular", 2, 3, 1, 0x409)
    name.setName(postscript + "-Regular", 3, 3, 1, 0x409)
    name.setName(family, 4, 3, 1, 0x409)
    name.setName(postscript + "-Regular", 6, 3, 1, 0x409)
    os2 = font["OS/2"]
    os2.usWeightClass = weight
    os2.fsSelection = (os2.fsSelection & ~0b1100001) | 0b1000000  # regular, neither bold nor italic
    font["head"].macStyle = 0
    if "CFF " in font:
        top = font["CFF "].cff.topDictIndex[0]
        top.FamilyName = family
        top.FullName = family
        font["CFF "].cff.fontNames = [postscript + "-Regular"]


def load_cjk(path):
    """The Simplified Chinese face of the Noto CJK collection."""
    number = 0
    while True:
        try:
            font = TTFont(path, fontNumber=number)
        except Exception:
            sys.exit("make_fonts: no Noto Sans CJK SC face in " + path)
        if font["name"].getDebugName(1) == "Noto Sans CJK SC":
            return font
        number += 1


def make_face(args, source, weight, opsz, soft, wonk, extension):
    if source == "Inter":
        if opsz == 14:
            font = TTFont(args.inter_text)
        elif opsz == 32:
            font = TTFont(args.inter_display)
        else:
            sys.exit("make_fonts: Inter has optical sizes 14 and 32, not %s" % opsz)
        return instancer.instantiateVariableFont(font, {"wght": weight}), ".ttf"
    if source == "Fraunces":
        font = TTFont(args.fraunces_ext if extension else args.fraunces)
        font.flavor = None
        location = {"wght": weight, "opsz": opsz, "SOFT": soft, "WONK": wonk}
        return instancer.instantiateVariableFont(font, location), ".ttf"
    if extension:
        sys.exit("make_fonts: only Fraunces comes split into an extension face")
    if source == "JetBrains Mono":
        if weight not in MONO_WEIGHTS:
            sys.exit("make_fonts: JetBrains Mono has no weight %d" % weight)
        return TTFont(os.path.join(args.mono_dir, "JetBrainsMono-%s.ttf" % MONO_WEIGHTS[weight])), ".ttf"
    if source == "NotoSansArabic":
        if weight not in ARABIC_WEIGHTS:
            sys.exit("make_fonts: Noto Sans Arabic has no weight %d" % weight)
        return TTFont(os.path.join(args.arabic_dir, "NotoSansArabic-%s.ttf" % ARABIC_WEIGHTS[weight])), ".ttf"
    if source == "NotoSansCJKSC":
        if weight != 400:
            sys.exit("make_fonts: Noto Sans CJK SC is bundled at weight 400 only")
        return load_cjk(args.cjk), ".otf"
    sys.exit("make_fonts: unknown family " + source)


def main():
    args = parse_args()
    os.makedirs(args.out, exist_ok=True)
    entries = []
    with open(args.plan, encoding="utf-8") as plan:
        lines = [line.rstrip("\n") for line in plan if line.strip()]
    if not lines:
        sys.exit("make_fonts: the plan is empty")
    for line in lines:
        family, source, weight, opsz, soft, wonk, features, extension = line.split("|")
        weight = int(weight)
        opsz = float(opsz) if opsz else None
        if opsz is not None and opsz == int(opsz):
            opsz = int(opsz)
        font, suffix = make_face(args, source, weight, opsz, float(soft), float(wonk), extension == "ext")
        for tag in filter(None, features.split(",")):
            freeze(font, tag)
        rename(font, family, weight)
        file_name = family.replace(" ", "-") + suffix
        font.save(os.path.join(args.out, file_name))
        entries.append(file_name)
    with open(args.qrc, "w", encoding="utf-8") as qrc:
        qrc.write('<RCC>\n  <qresource prefix="/zelvane/fonts">\n')
        for file_name in entries:
            qrc.write('    <file alias="%s">%s</file>\n' % (file_name, os.path.join(args.out, file_name)))
        qrc.write('  </qresource>\n  <qresource prefix="/zelvane/fonts/licenses">\n')
        for item in args.licence:
            alias, path = item.split("=", 1)
            qrc.write('    <file alias="%s">%s</file>\n' % (alias, path))
        qrc.write("  </qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
