"""The release tree the benchmark times, written from a fixed seed, and the file helpers that
compare what lies on disk with it."""
import hashlib
import itertools
import os
import random
import shutil
import time
import zipfile


def remove_folder(folder):
    """Removes `folder` whole, if it is there, waiting up to 5 s for the application that the
    last run started there (the tests' Tallowmere.exe, which writes its log as it goes)."""
    for _ in range(100):
        try:
            if os.path.exists(folder):
                shutil.rmtree(folder)
            return
        except OSError:
            time.sleep(0.05)
    shutil.rmtree(folder)


def make_release_tree(root, seed, files, folders):
    """Writes a deterministic tree of `files` files in `folders` folders below `root`: most
    files small, a fifth of a few hundred KB, a few of some MB, as a program's release is."""
    rng = random.Random(seed)
    pool = rng.randbytes(8 << 20)  # incompressible bytes; every file is a slice of them
    stems = ["core", "ui", "data", "level", "sound", "font", "shader", "model", "locale",
             "plugin", "texture", "script", "config", "map", "anim"]
    exts = ["dll", "dat", "pak", "png", "ogg", "txt", "xml", "json", "lua", "bin"]
    dirs = [""]
    while len(dirs) <= folders:
        parent = rng.choice(dirs)
        if parent.count("/") >= 4:  # at most five levels below the top
            continue
        name = "%s%03d" % (rng.choice(stems), len(dirs))
        dirs.append(parent + "/" + name if parent else name)
    sizes = []
    for number in range(files):
        kind = rng.random()
        if kind < 0.015:
            size = int(2 ** rng.uniform(20, 22.6))  # 1 MB to 6 MB
        elif kind < 0.215:
            size = int(2 ** rng.uniform(14, 19))  # 16 KB to 512 KB
        else:
            size = int(2 ** rng.uniform(6, 14))  # 64 B to 16 KB
        folder = rng.choice(dirs)
        name = "%s%04d.%s" % (rng.choice(stems), number, rng.choice(exts))
        rel = folder + "/" + name if folder else name
        offset = rng.randrange(0, len(pool) - size)
        sizes.append((rel, size, offset))
    view = memoryview(pool)
    for folder in dirs:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    for rel, size, offset in sizes:
        with open(os.path.join(root, rel), "wb") as out:
            out.write(view[offset:offset + size])
    total = sum(size for _, size, _ in sizes)
    return {
        "files": len(sizes),
        "folders": len(dirs) - 1,
        "bytes": total,
        "smallest": min(size for _, size, _ in sizes),
        "largest": max(size for _, size, _ in sizes),
        "listing": {rel: size for rel, size, _ in sizes},
        "dirs": dirs[1:],
    }


def tree_matches(root, tree):
    """Whether every file of the release lies below `root` with its size."""
    for rel, size in tree["listing"].items():
        try:
            if os.path.getsize(os.path.join(root, rel)) != size:
                return False
        except OSError:
            return False
    return all(os.path.isdir(os.path.join(root, d)) for d in tree["dirs"])


def zip_tree(root, tree, package):
    """The release as a stored zip (its files do not compress anyway), folders included."""
    with zipfile.ZipFile(package, "w", zipfile.ZIP_STORED) as archive:
        for folder in tree["dirs"]:
            archive.write(os.path.join(root, folder), folder + "/")
        for rel in tree["listing"]:
            archive.write(os.path.join(root, rel), rel)


def pick_changed_files(listing, share, count=3):
    """`count` files of the listing whose sizes add up to nearest `share` of its bytes, the
    same ones for the same listing: the best sum among the 60 files whose sizes lie nearest
    an even part of it (a few tens of thousands of sums)."""
    target = share * sum(listing.values())
    near = sorted(listing, key=lambda rel: (abs(listing[rel] - target / count), rel))[:60]
    best = min(itertools.combinations(sorted(near), count),
               key=lambda picked: abs(sum(listing[rel] for rel in picked) - target))
    return list(best)


def changed_bytes(seed, rel, size):
    """Release 2's bytes of a file: as many as before, but random ones of its own, so that no
    part of the file is left as it was."""
    return random.Random("%d:%s" % (seed, rel)).randbytes(size)


def replace_file(path, data):
    # Removed first: the file may be a hard link to another release's copy of it.
    if os.path.lexists(path):
        os.remove(path)
    with open(path, "wb") as out:
        out.write(data)


def write_bytes(path, data):
    with open(path, "wb") as out:
        out.write(data)


def read_bytes(path):
    try:
        with open(path, "rb") as source:
            return source.read()
    except OSError:
        return None


def holds(path, data):
    return read_bytes(path) == data


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        for block in iter(lambda: source.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def manifest_of(folder):
    """The manifest publish.sh writes for a release folder: "<size> <sha256> <path>" per file,
    backslashes, UTF-8, sorted by those bytes, after the format's line."""
    lines = []
    for top, _, names in os.walk(folder):
        for file_name in names:
            path = os.path.join(top, file_name)
            rel = os.path.relpath(path, folder).replace(os.sep, "\\")
            lines.append((rel.encode("utf-8"), os.path.getsize(path), sha256_of(path)))
    lines.sort()
    return b"updater.exe release manifest, format 1\n" + b"".join(
        b"%d %s %s\n" % (size, digest.encode("ascii"), rel) for rel, size, digest in lines)
