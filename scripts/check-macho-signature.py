#!/usr/bin/env python3
"""Checks the ad-hoc code signature of the arm64 slice of a Mach-O file (universal or thin),
as macOS on Apple silicon checks it before it runs the file: LC_CODE_SIGNATURE points at a
SuperBlob that holds a CodeDirectory, whose SHA-256 hash of every page of the slice up to
codeLimit must match the page (4096 bytes after llvm-strip, 16384 as Zig's linker signs).
Debian has no tool that verifies these hashes.  Prints one line for each file; exits 1 when
a signature is missing or wrong."""
import hashlib
import struct
import sys

FAT_MAGIC = 0xCAFEBABE
MH_MAGIC_64 = 0xFEEDFACF
CPU_TYPE_ARM64 = 0x0100000C
LC_CODE_SIGNATURE = 0x1D
SUPERBLOB = 0xFADE0CC0
CODEDIRECTORY = 0xFADE0C02
CS_HASHTYPE_SHA256 = 2
CS_ADHOC = 0x2
CS_LINKER_SIGNED = 0x20000


def arm64_slice(data):
    """Returns the bytes of the arm64 Mach-O in data."""
    if struct.unpack_from(">I", data)[0] == FAT_MAGIC:
        (count,) = struct.unpack_from(">I", data, 4)
        for i in range(count):
            cputype, _, offset, size, _ = struct.unpack_from(">iiIII", data, 8 + 20 * i)
            if cputype & 0xFFFFFFFF == CPU_TYPE_ARM64:
                return data[offset : offset + size]
        raise ValueError("no arm64 slice")
    magic, cputype = struct.unpack_from("<Ii", data)
    if magic != MH_MAGIC_64 or cputype & 0xFFFFFFFF != CPU_TYPE_ARM64:
        raise ValueError("not an arm64 Mach-O file")
    return data


def signature_of(macho):
    """Returns (dataoff, datasize) of LC_CODE_SIGNATURE."""
    magic, _, _, _, ncmds, _, _, _ = struct.unpack_from("<IiiIIIII", macho)
    if magic != MH_MAGIC_64:
        raise ValueError("not a 64-bit Mach-O slice")
    at = 32
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", macho, at)
        if cmd == LC_CODE_SIGNATURE:
            return struct.unpack_from("<II", macho, at + 8)
        at += size
    raise ValueError("no LC_CODE_SIGNATURE")


def check(macho):
    """Returns the slice's verdict line; raises ValueError where the signature is wrong."""
    dataoff, datasize = signature_of(macho)
    blob = macho[dataoff : dataoff + datasize]
    magic, length, count = struct.unpack_from(">III", blob)
    if magic != SUPERBLOB or length > datasize:
        raise ValueError(f"no SuperBlob at {dataoff} (magic {magic:#x})")
    for i in range(count):
        _, offset = struct.unpack_from(">II", blob, 12 + 8 * i)
        if struct.unpack_from(">I", blob, offset)[0] == CODEDIRECTORY:
            break
    else:
        raise ValueError("no CodeDirectory in the SuperBlob")
    cd = blob[offset:]
    (_, _, _, flags, hash_offset, ident_offset, _, n_code, code_limit, hash_size, hash_type,
     _, page_log) = struct.unpack_from(">IIIIIIIIIBBBB", cd)
    if hash_type != CS_HASHTYPE_SHA256 or hash_size != 32:
        raise ValueError(f"hash type {hash_type}, size {hash_size}: not SHA-256")
    if not flags & CS_ADHOC:
        raise ValueError(f"flags {flags:#x}: not ad hoc")
    page = 1 << page_log
    if code_limit != dataoff:
        raise ValueError(f"codeLimit {code_limit} leaves out bytes before the signature at {dataoff}")
    if n_code != (code_limit + page - 1) // page:
        raise ValueError(f"{n_code} page hashes for {code_limit} bytes in {page}-byte pages")
    for i in range(n_code):
        want = cd[hash_offset + 32 * i : hash_offset + 32 * (i + 1)]
        got = hashlib.sha256(macho[i * page : min((i + 1) * page, code_limit)]).digest()
        if got != want:
            raise ValueError(f"page {i} of {n_code} does not match its hash")
    ident = cd[ident_offset : cd.index(b"\0", ident_offset)].decode()
    kind = "ad hoc, linker-signed" if flags & CS_LINKER_SIGNED else "ad hoc"
    return f"{kind}, identifier {ident}, {n_code} SHA-256 page hashes over {code_limit} bytes match"


def main():
    status = 0
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            data = f.read()
        try:
            print(f"{path}: arm64 signature {check(arm64_slice(data))}")
        except (ValueError, struct.error) as e:
            print(f"{path}: arm64 signature: FAIL: {e}")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
