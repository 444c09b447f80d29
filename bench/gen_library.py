#!/usr/bin/env python3
"""Makes a file library for the benchmark, reproducibly from a seed.

Shapes:
  main      FILES files spread over about FILES/50 directories, three levels deep, with
            descript.ion in ~90% of directories (describing ~80% of their files) and files.bbs in
            ~20%; a third of the text-like files are 16384 bytes or more (sparse, so disk use
            stays small).
  flat      FILES files in one directory, with a descript.ion.
  bigdesc   FILES files in one directory and a descript.ion of DESCLINES lines naming them.
  deep      a chain of DEPTH directories with a few files in each.
  longnames names near 255 characters (paths cut to fit 255).

A tree already made with the same arguments is reused (a marker file records them).
"""
import argparse
import os
import random
import sys

TEXT_EXT = ["txt", "doc", "me", "pas", "c", "h", "asm", "faq", "bat", "cfg", "diz", ""]
ARCHIVE_EXT = ["zip", "arj", "rar", "lha", "exe", "com", "tgz"]
IMAGE_EXT = ["gif", "jpg", "bmp", "pcx"]
OTHER_EXT = ["html", "pdf", "mp3", "dat", "bin", "lst", "mod", "xm"]
SYLLABLES = ["mo", "dem", "ter", "fi", "do", "net", "zip", "up", "lo", "ad", "ka", "ra", "tel", "com", "sys", "in"]
CYRILLIC = "абвгдежзиклмнопрстуфхцчшщэюя"
WORDS = ["utility", "for", "the", "modem", "archive", "fast", "new", "version", "fix", "docs", "game", "driver",
         "tool", "text", "editor", "viewer", "network", "mail", "reader", "setup", "library", "source", "pascal"]


def make_name(rng, used):
    while True:
        stem = "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(1, 4)))
        if rng.random() < 0.05:
            stem = "".join(rng.choice(CYRILLIC) for _ in range(rng.randint(3, 8)))
        if rng.random() < 0.3:
            stem += str(rng.randint(0, 999))
        pick = rng.random()
        ext = rng.choice(TEXT_EXT if pick < 0.45 else ARCHIVE_EXT if pick < 0.7 else IMAGE_EXT if pick < 0.8 else OTHER_EXT)
        name = stem + ("." + ext if ext else "")
        if name.lower() not in used:
            used.add(name.lower())
            return name, ext


def description(rng):
    words = [rng.choice(WORDS) for _ in range(rng.randint(2, 9))]
    if rng.random() < 0.2:
        words.append("".join(rng.choice(CYRILLIC) for _ in range(rng.randint(4, 10))))
    return " ".join(words)


def make_file(path, ext, rng):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.close(fd)
    if ext in TEXT_EXT and rng.random() < 1 / 3:
        os.truncate(path, rng.randint(16384, 200000))
    elif rng.random() < 0.5:
        os.truncate(path, rng.randint(1, 16383))


def write_descriptions(directory, names, rng, describe_share=0.8):
    ending = b"\r\n" if rng.random() < 0.7 else b"\n"
    if rng.random() < 0.9:
        lines = [f"{n} {description(rng)}".encode("cp866") + ending for n in names if rng.random() < describe_share]
        with open(os.path.join(directory, "descript.ion"), "wb") as out:
            out.writelines(lines)
    if rng.random() < 0.2:
        lines = [f"{n.upper()} {description(rng)}".encode("cp866") + ending for n in names if rng.random() < 0.5]
        with open(os.path.join(directory, "files.bbs"), "wb") as out:
            out.writelines(lines)


def make_files(directory, count, rng):
    """Makes count files of distinct names in directory; returns their names."""
    os.makedirs(directory, exist_ok=True)
    used = set()
    names = []
    for _ in range(count):
        name, ext = make_name(rng, used)
        make_file(os.path.join(directory, name), ext, rng)
        names.append(name)
    return names


def fill_directory(directory, count, rng):
    write_descriptions(directory, make_files(directory, count, rng), rng)


def make_main(root, files, rng):
    dirs = max(1, files // 50)
    # Three levels: roughly 30 top directories, each with sub-directories and sub-sub-directories.
    top = max(1, int(round(dirs ** (1 / 3))))
    paths = []
    while len(paths) < dirs:
        a = f"area{len(paths) % top:02d}"
        b = f"sec{(len(paths) // top) % top:02d}"
        c = f"{rng.choice(SYLLABLES)}{len(paths):05d}"
        paths.append(os.path.join(root, a, b, c))
    per_dir = files // dirs
    extra = files - per_dir * dirs
    for index, path in enumerate(paths):
        fill_directory(path, per_dir + (1 if index < extra else 0), rng)


def make_flat(root, files, rng):
    fill_directory(root, files, rng)


def make_bigdesc(root, files, lines, rng):
    names = make_files(root, files, rng)
    with open(os.path.join(root, "descript.ion"), "wb") as out:
        for i in range(lines):
            out.write(f"{rng.choice(names)} {description(rng)}\r\n".encode("cp866"))


def make_deep(root, depth, rng):
    path = root
    for level in range(depth):
        path = os.path.join(path, f"lvl{level:02d}")
        fill_directory(path, 5, rng)


def make_longnames(root, files, rng):
    # Each directory name is long; the file names fill the path up to about 250 characters.
    directory = os.path.join(root, "l" * 100, "m" * 100)
    os.makedirs(directory, exist_ok=True)
    names = []
    for index in range(files):
        stem = f"{index:06d}" + "n" * (38 - 6)
        name = stem + ".txt"
        make_file(os.path.join(directory, name), "txt", rng)
        names.append(name)
    write_descriptions(directory, names, rng, 1.0)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("shape", choices=["main", "flat", "bigdesc", "deep", "longnames"])
    parser.add_argument("out")
    parser.add_argument("--files", type=int, default=100000)
    parser.add_argument("--lines", type=int, default=1000000)
    parser.add_argument("--depth", type=int, default=60)
    parser.add_argument("--seed", type=int, default=866)
    args = parser.parse_args()
    marker = os.path.join(args.out, ".generated")
    signature = f"{args.shape} {args.files} {args.lines} {args.depth} {args.seed} v1\n"
    if os.path.exists(marker) and open(marker).read() == signature:
        print(f"reusing {args.out}", file=sys.stderr)
        return
    if os.path.exists(args.out):
        print(f"{args.out} exists and was made otherwise; remove it first", file=sys.stderr)
        sys.exit(1)
    rng = random.Random(args.seed)
    root = os.path.join(args.out, "lib")
    if args.shape == "main":
        make_main(root, args.files, rng)
    elif args.shape == "flat":
        make_flat(root, args.files, rng)
    elif args.shape == "bigdesc":
        make_bigdesc(root, args.files, args.lines, rng)
    elif args.shape == "deep":
        make_deep(root, args.depth, rng)
    else:
        make_longnames(root, args.files, rng)
    with open(os.path.join(args.out, "header.txt"), "wb") as out:
        out.write(b"Benchmark library\r\n\r\n")
    with open(os.path.join(args.out, "footer.txt"), "wb") as out:
        out.write(b"\r\n-- end --\r\n")
    with open(marker, "w") as out:
        out.write(signature)


if __name__ == "__main__":
    main()
