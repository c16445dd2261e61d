"""Where `cmake --install` puts the module for a prefix, as this interpreter sees it.

    python3 -E install_dir.py PREFIX

prints two lines: the folder relative to PREFIX, and `searched` when it is
on this interpreter's sys.path (a site folder such as Debian's
/usr/local/lib/python3.X/dist-packages for PREFIX /usr/local, or a virtual
environment's lib/python3.X/site-packages for its own folder), or
`not searched` when no site folder of sys.path lies under PREFIX, in which
case the folder is sysconfig's platlib of the posix_prefix scheme,
lib/python3.X/site-packages, which PYTHONPATH must name.  python/CMakeLists.txt
runs it at configure time with -E, so that PYTHONPATH does not count as a
place the interpreter looks.
"""
import os
import sys
import sysconfig

SITE_FOLDERS = ("site-packages", "dist-packages")


def under(path, prefix):
    """path relative to prefix when it lies under it (as written or resolved), else None."""
    for a, b in ((os.path.abspath(path), os.path.abspath(prefix)),
                 (os.path.realpath(path), os.path.realpath(prefix))):
        if a.startswith(b.rstrip(os.sep) + os.sep):
            return os.path.relpath(a, b)
    return None


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.split("\n\n")[1])
    prefix = sys.argv[1]
    for entry in sys.path:
        if not entry or os.path.basename(entry.rstrip(os.sep)) not in SITE_FOLDERS:
            continue
        relative = under(entry, prefix)
        # Only lib*/...: for PREFIX /usr, /usr/local/lib/... is another prefix's.
        if relative is not None and relative.split(os.sep)[0].startswith("lib"):
            print(relative)
            print("searched")
            return
    platlib = sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
    print(os.path.relpath(platlib, prefix))
    print("not searched")


if __name__ == "__main__":
    main()
