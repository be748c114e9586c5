#!/usr/bin/python3
"""Reads back the resources of the built Windows programs, as Explorer and Windows read them.

Every program in the folder carries version information naming the product, its own description
and the project's version, and the manifest that makes it run as the user who starts it, sharp
on every monitor, with the current common controls. The tray program and each installer given
with --icon carry the product's icon at every size.

Usage: windows_resources_test.py BIN_DIR VERSION [--icon FILE.exe]...
"""
import argparse
import pathlib
import struct
import sys
import xml.etree.ElementTree as ET

import pefile

# What Windows shows for each program (Task Manager names the tray program by it).
DESCRIPTIONS = {
    "orvane_app_x.exe": "Orvane Demo",
    "orvane_demo_bridge.exe": "Orvane Demo chat bridge",
    "orvane_live_sim.exe": "Orvane Demo stand-in for Ableton Live",
    "build_hiphop_beat.exe": "Orvane Demo hip-hop beat builder",
    "build_hiphop_round2.exe": "Orvane Demo hip-hop mix builder",
    "build_afro_latin_loop.exe": "Orvane Demo Afro Latin loop builder",
    "build_afro_latin_round2.exe": "Orvane Demo Afro Latin mix builder",
    "build_afro_latin_round3.exe": "Orvane Demo Afro Latin effects builder",
}
ICON_SIZES = {16, 24, 32, 48, 64, 256}
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
WS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def resources(pe, kind):
    """{id: [data, ...]} of the resources of one type."""
    out = {}
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for t in root.entries if root else []:
        if t.id != kind:
            continue
        for name in t.directory.entries:
            for lang in name.directory.entries:
                d = lang.data.struct
                out.setdefault(name.id, []).append(pe.get_data(d.OffsetToData, d.Size))
    return out


def check_version(pe, exe, version):
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    want = {
        "ProductName": "Orvane Demo",
        "CompanyName": "Orvane",
        "FileDescription": DESCRIPTIONS[exe],
        "ProductVersion": version,
        "FileVersion": version,
        "OriginalFilename": exe,
    }
    for key, value in want.items():
        check(strings.get(key) == value, f"{exe}: {key} is {strings.get(key)!r}, not {value!r}")
    fixed = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
    major, minor, patch = (int(n) for n in version.split("."))
    check(fixed is not None and (fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS)
          == (major << 16 | minor, patch << 16, major << 16 | minor),
          f"{exe}: the numeric version is not {version}")


def check_manifest(pe, exe):
    manifests = resources(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"]).get(1, [])
    check(len(manifests) == 1, f"{exe}: {len(manifests)} manifests with id 1")
    if len(manifests) != 1:
        return
    root = ET.fromstring(manifests[0])
    level = root.find(f".//{ASM_V3}requestedExecutionLevel")
    check(level is not None and level.get("level") == "asInvoker", f"{exe}: not asInvoker")
    dpi = root.find(f".//{WS_2016}dpiAwareness")
    check(dpi is not None and dpi.text.strip() == "PerMonitorV2", f"{exe}: not per-monitor v2")
    oses = {e.get("Id") for e in root.iter(f"{COMPAT}supportedOS")}
    check(WINDOWS_10_AND_11 in oses, f"{exe}: Windows 10 and 11 are not among {oses}")
    controls = [a for a in root.iter(f"{ASM_V1}assemblyIdentity")
                if a.get("name") == "Microsoft.Windows.Common-Controls"]
    check(len(controls) == 1 and controls[0].get("version") == "6.0.0.0",
          f"{exe}: no dependency on common controls 6")


def check_icon(pe, exe):
    groups = resources(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
    icons = resources(pe, pefile.RESOURCE_TYPE["RT_ICON"])
    check(len(groups) >= 1, f"{exe}: no icon group")
    if not groups:
        return
    # The first group is the one Explorer shows. GRPICONDIR, then 14-byte entries.
    data = next(iter(groups.values()))[0]
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    check(kind == 1, f"{exe}: the icon group is not of icons")
    sizes = set()
    for i in range(count):
        w, h, _, _, _, _, size, icon_id = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
        sizes.add(w or 256)
        check((w or 256) == (h or 256), f"{exe}: icon {icon_id} is not square")
        image = icons.get(icon_id, [b""])[0]
        check(len(image) == size and (image.startswith(b"\x89PNG") or image[:4] == b"\x28\0\0\0"),
              f"{exe}: icon {icon_id} is missing or is neither PNG nor a bitmap")
    check(ICON_SIZES <= sizes, f"{exe}: the icon has sizes {sorted(sizes)}, not {sorted(ICON_SIZES)}")


def main():
    args = argparse.ArgumentParser()
    args.add_argument("bin_dir", type=pathlib.Path)
    args.add_argument("version")
    args.add_argument("--icon", action="append", default=[], type=pathlib.Path)
    a = args.parse_args()

    programs = sorted(p.name for p in a.bin_dir.glob("*.exe"))
    check(set(programs) == set(DESCRIPTIONS),
          f"the programs in {a.bin_dir} are {programs}, not {sorted(DESCRIPTIONS)}")
    for exe in programs:
        if exe not in DESCRIPTIONS:
            continue
        pe = pefile.PE(str(a.bin_dir / exe))
        check_version(pe, exe, a.version)
        check_manifest(pe, exe)
    check_icon(pefile.PE(str(a.bin_dir / "orvane_app_x.exe")), "orvane_app_x.exe")
    for installer in a.icon:
        check_icon(pefile.PE(str(installer)), installer.name)

    for f in failures:
        print("FAIL:", f)
    print(f"{len(programs)} programs and {len(a.icon)} installers read back:",
          "failed" if failures else "as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
