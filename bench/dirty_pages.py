#!/usr/bin/env python3
"""How much of a file sits in memory not yet written to the disk: the page
cache's dirty and under-writeback pages of the file, read from the kernel's
page flags (needs root: /proc/self/pagemap's frame numbers and
/proc/kpageflags).

   python3 bench/dirty_pages.py FILE...      prints "FILE dirty-bytes size-bytes"
"""
import mmap
import os
import struct
import sys

PAGE = os.sysconf("SC_PAGE_SIZE")
KPF_DIRTY = 1 << 4
KPF_WRITEBACK = 1 << 8
PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1


def dirty_bytes(path):
    """(bytes in dirty or writeback pages, file size). Pages of the file that
    are not in memory are read in clean, so they count as written."""
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        if size == 0:
            return 0, 0
        # A private copy-on-write mapping shares the page cache's pages until
        # written, and gives ctypes-free access to its address via a buffer.
        mapped = mmap.mmap(f.fileno(), size, flags=mmap.MAP_PRIVATE, prot=mmap.PROT_READ | mmap.PROT_WRITE)
        try:
            import ctypes
            address = ctypes.addressof(ctypes.c_char.from_buffer(mapped))
            pages = (size + PAGE - 1) // PAGE
            for i in range(pages):
                mapped[i * PAGE]  # fault the page in (read only: still the page cache's)
            dirty = 0
            with open("/proc/self/pagemap", "rb") as pagemap, open("/proc/kpageflags", "rb") as flags:
                pagemap.seek(address // PAGE * 8)
                entries = pagemap.read(pages * 8)
                for i in range(pages):
                    (entry,) = struct.unpack_from("<Q", entries, i * 8)
                    if not entry & PRESENT:
                        continue
                    flags.seek((entry & PFN_MASK) * 8)
                    (value,) = struct.unpack("<Q", flags.read(8))
                    if value & (KPF_DIRTY | KPF_WRITEBACK):
                        dirty += PAGE
            del address
            return dirty, size
        finally:
            try:
                mapped.close()
            except BufferError:
                pass


if __name__ == "__main__":
    for name in sys.argv[1:]:
        d, s = dirty_bytes(name)
        print(name, d, s)
