"""The ad-hoc signature and resource seal of a macOS application bundle, checked from the format.

check_seal(APP) returns one line per fault, each naming the file at fault; none means the
bundle is sealed as a Mac checks it before its first start: every slice of every program in the
code locations carries an ad-hoc signature of its own (SHA-256 CodeDirectory, version 0x20400,
flags 0x2, 4 KiB pages, the empty requirement set and the empty signature wrapper) whose page
hashes match its code, and whose __LINKEDIT ends where the slice ends; the executable binds
Info.plist (slot -1), its requirements (-2) and Contents/_CodeSignature/CodeResources (-3);
CodeResources carries the default rules and seals every other file by its SHA-256, each link
by its target and each other program by a requirement that admits the cdhash of every one of
its slices; nothing lies beside Contents/ or beside CodeResources.
"""
import hashlib
import os
import plistlib
import re
import struct

CPU = {0x0100000C: "arm64", 0x01000007: "x86_64"}
LC_SEGMENT_64, LC_CODE_SIGNATURE = 0x19, 0x1D
EMPTY_REQUIREMENTS = bytes.fromhex("fade0c01" "0000000c" "00000000")
EMPTY_WRAPPER = bytes.fromhex("fade0b01" "00000008")

# The default resource rules of an application bundle, as the seal must carry them.
RULES = {
    "^Resources/": True,
    "^Resources/.*\\.lproj/": {"optional": True, "weight": 1000},
    "^Resources/.*\\.lproj/locversion.plist$": {"omit": True, "weight": 1100},
    "^Resources/Base\\.lproj/": {"weight": 1010},
    "^version.plist$": True,
}
RULES2 = {
    "^.*": True,
    "^[^/]+$": {"nested": True, "weight": 10},
    "^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|"
    "Library/(Automator|Spotlight|LoginItems))/": {"nested": True, "weight": 10},
    ".*\\.dSYM($|/)": {"weight": 11},
    "^(.*/)?\\.DS_Store$": {"omit": True, "weight": 2000},
    "^Info\\.plist$": {"omit": True, "weight": 20},
    "^version\\.plist$": {"weight": 20},
    "^embedded\\.provisionprofile$": {"weight": 20},
    "^PkgInfo$": {"omit": True, "weight": 20},
    "^Resources/": {"weight": 20},
    "^Resources/.*\\.lproj/": {"optional": True, "weight": 1000},
    "^Resources/Base\\.lproj/": {"weight": 1010},
    "^Resources/.*\\.lproj/locversion.plist$": {"omit": True, "weight": 1100},
}


def rule_for(rel):
    best, weight = {}, -1
    for pattern, value in RULES2.items():
        value = {"weight": 1} if value is True else value
        if re.search(pattern, rel) and value.get("weight", 1) > weight:
            best, weight = value, value.get("weight", 1)
    return best


def slices(data):
    """(arch, bytes) of each slice; raises ValueError on a container a Mac refuses."""
    magic = struct.unpack_from(">I", data)[0]
    if magic != 0xCAFEBABE:
        if struct.unpack_from("<I", data)[0] != 0xFEEDFACF:
            raise ValueError("not a 64-bit Mach-O")
        return [(CPU.get(struct.unpack_from("<I", data, 4)[0], "?"), data)]
    count = struct.unpack_from(">I", data, 4)[0]
    arches = [struct.unpack_from(">5I", data, 8 + 20 * i) for i in range(count)]
    end, out = 8 + 20 * count, []
    for cputype, _, offset, size, align in sorted(arches, key=lambda a: a[2]):
        if offset < end or any(data[end:offset]) or offset - end >= 1 << align:
            raise ValueError("slices overlap, or the gap before a slice is not empty")
        out.append((CPU.get(cputype, "?"), data[offset:offset + size]))
        end = offset + size
    if end != len(data):
        raise ValueError("bytes after the last slice")
    return out


def load_commands(s):
    ncmds, sizeofcmds = struct.unpack_from("<II", s, 16)
    at, cmds = 32, []
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", s, at)
        cmds.append((cmd, at))
        at += size
    return cmds


def blobs(sig):
    magic, length, count = struct.unpack_from(">III", sig)
    if magic != 0xFADE0CC0 or length > len(sig):
        raise ValueError("the embedded signature's header is broken")
    out = {}
    for i in range(count):
        kind, offset = struct.unpack_from(">II", sig, 12 + 8 * i)
        size = struct.unpack_from(">I", sig, offset + 4)[0]
        if offset + size > length:
            raise ValueError("a blob lies outside the signature")
        out[kind] = sig[offset:offset + size]
    return out


def check_slice(where, s, bound=None, identifier=None):
    """Faults of one slice and its cdhash (None when it has no signature of ours)."""
    filetype = struct.unpack_from("<I", s, 12)[0]
    segments, signature = {}, None
    for cmd, at in load_commands(s):
        if cmd == LC_SEGMENT_64:
            name = s[at + 8:at + 24].rstrip(b"\0").decode()
            segments[name] = struct.unpack_from("<QQQQ", s, at + 24)  # vmaddr vmsize off size
        elif cmd == LC_CODE_SIGNATURE:
            signature = struct.unpack_from("<II", s, at + 8)
    if signature is None:
        return [f"{where}: no code signature"], None
    dataoff, datasize = signature
    faults = []
    linkedit = segments.get("__LINKEDIT")
    if not linkedit or linkedit[2] + linkedit[3] != len(s) or dataoff + datasize != len(s):
        faults.append(f"{where}: __LINKEDIT and the signature do not end where the file ends")
    try:
        found = blobs(s[dataoff:dataoff + datasize])
    except (ValueError, struct.error) as e:
        return faults + [f"{where}: {e}"], None
    cd = found.get(0)
    if cd is None:
        return faults + [f"{where}: no CodeDirectory"], None
    (magic, length, version, flags, hash_offset, ident_offset, n_special, n_code, limit, hash_size,
     hash_type, _, page_shift) = struct.unpack_from(">9I4B", cd)
    if flags & 0x20000 or 2 not in found:
        return faults + [f"{where}: only the linker's signature (flags {flags:#x}, "
                         "no requirements): nothing binds Info.plist or the resources"], None
    want = (0x20400, 0x2, 32, 2, 12)
    if (version, flags, hash_size, hash_type, page_shift) != want:
        faults.append(f"{where}: CodeDirectory version {version:#x}, flags {flags:#x}, hash "
                      f"{hash_type}/{hash_size}, pages 2^{page_shift}; not ad-hoc SHA-256 of 4 KiB")
    if found[2] != EMPTY_REQUIREMENTS or found.get(0x10000) != EMPTY_WRAPPER:
        faults.append(f"{where}: the requirement set or the signature wrapper is not the empty one")
    if limit != dataoff or n_code != (limit + 4095) // 4096:
        faults.append(f"{where}: the CodeDirectory covers {limit} bytes in {n_code} pages, "
                      f"the code is {dataoff} bytes")
    ident = cd[ident_offset:cd.index(b"\0", ident_offset)].decode()
    if identifier and ident != identifier:
        faults.append(f"{where}: identifier {ident!r}, not {identifier!r}")
    text = segments.get("__TEXT", (0, 0, 0, 0))
    exec_seg = struct.unpack_from(">QQQ", cd, 64)
    if exec_seg != (text[2], text[3], 1 if filetype == 2 else 0):
        faults.append(f"{where}: the executable segment's fields do not describe __TEXT")
    for page in range(n_code):
        got = hashlib.sha256(s[page * 4096:min((page + 1) * 4096, limit)]).digest()
        if got != cd[hash_offset + 32 * page:hash_offset + 32 * (page + 1)]:
            faults.append(f"{where}: page {page} does not match its hash (changed after signing)")
            break

    def slot(n):
        return cd[hash_offset - 32 * n:hash_offset - 32 * (n - 1)] if n <= n_special else None

    if slot(2) != hashlib.sha256(found[2]).digest():
        faults.append(f"{where}: the requirements' hash (slot -2) does not match")
    for n, (name, content) in zip((1, 3), bound or ((None, None), (None, None))):
        if content is None:
            if slot(n) not in (None, bytes(32)):
                faults.append(f"{where}: binds a slot -{n} that a nested program has not")
        elif slot(n) in (None, bytes(32)):
            faults.append(f"{name}: not bound by {where} (slot -{n} is empty)")
        elif slot(n) != hashlib.sha256(content).digest():
            faults.append(f"{name}: changed since signing (its hash in {where} differs)")
    return faults, hashlib.sha256(cd[:length]).digest()[:20]


def check_program(path, bound=None, identifier=None):
    """Faults of every slice of one program, and the cdhashes of its slices."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        parts = slices(data)
    except (ValueError, struct.error) as e:
        return [f"{path}: {e}"], []
    faults, hashes = [], []
    for arch, s in parts:
        f, cdhash = check_slice(f"{path} ({arch})", s, bound, identifier)
        faults += f
        hashes.append(cdhash)
    return faults, hashes


def check_seal(app):
    faults = []
    contents = os.path.join(app, "Contents")
    for entry in sorted(os.listdir(app)):
        if entry != "Contents":
            faults.append(f"{os.path.join(app, entry)}: beside Contents/, unsealed")
    seal_dir = os.path.join(contents, "_CodeSignature")
    seal_path = os.path.join(seal_dir, "CodeResources")
    if not os.path.isfile(seal_path):
        return faults + [f"{seal_path}: missing: the bundle is not sealed"]
    for entry in sorted(set(os.listdir(seal_dir)) - {"CodeResources"}):
        faults.append(f"{os.path.join(seal_dir, entry)}: beside CodeResources, unsealed")
    with open(seal_path, "rb") as f:
        seal_bytes = f.read()
    with open(os.path.join(contents, "Info.plist"), "rb") as f:
        info_bytes = f.read()
    try:
        seal = plistlib.loads(seal_bytes)
        info = plistlib.loads(info_bytes)
    except Exception as e:  # noqa: BLE001 - any parse failure is the fault
        return faults + [f"{seal_path}: not a property list ({e})"]
    for key, want in (("rules", RULES), ("rules2", RULES2)):
        if seal.get(key) != want:
            faults.append(f"{seal_path}: {key} are not the default rules")
    if not isinstance(seal.get("files"), dict) or not isinstance(seal.get("files2"), dict):
        return faults + [f"{seal_path}: no files or files2"]
    sealed = seal["files2"]

    main_rel = "MacOS/" + str(info.get("CFBundleExecutable"))
    main = os.path.join(contents, main_rel)
    f, _ = check_program(main, ((os.path.join(contents, "Info.plist"), info_bytes),
                                (seal_path, seal_bytes)), info.get("CFBundleIdentifier"))
    faults += f

    present = set()
    for root, dirs, files in os.walk(contents):
        dirs.sort()
        for name in sorted(files) + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, contents)
            if rel.startswith("_CodeSignature/") or rel == main_rel or rule_for(rel).get("omit"):
                continue
            present.add(rel)
            entry = sealed.get(rel)
            if entry is None:
                faults.append(f"{path}: added after sealing (not in CodeResources)")
            elif os.path.islink(path):
                if entry.get("symlink") != os.readlink(path):
                    faults.append(f"{path}: not the link that was sealed")
            elif rule_for(rel).get("nested"):
                faults += check_nested(path, entry)
            elif entry.get("hash2") != hashlib.sha256(open(path, "rb").read()).digest():
                faults.append(f"{path}: modified after sealing (its hash differs)")
    for rel, entry in sorted(sealed.items()):
        if rel not in present and not entry.get("optional"):
            faults.append(f"{os.path.join(contents, rel)}: sealed but missing")
    return faults


def check_nested(path, entry):
    requirement = entry.get("requirement", "")
    if not re.fullmatch(r'cdhash H"[0-9a-f]{40}"( or cdhash H"[0-9a-f]{40}")*', requirement):
        return [f"{path}: sealed as a resource or with requirement {requirement!r}, "
                "not as nested code by its cdhashes"]
    admitted = {bytes.fromhex(h) for h in re.findall(r'H"([0-9a-f]{40})"', requirement)}
    faults, hashes = check_program(path)
    if faults:
        return faults
    if not all(h in admitted for h in hashes) or entry.get("cdhash") not in hashes:
        return [f"{path}: changed after sealing (a slice's cdhash is not admitted by the seal)"]
    return []
