#!/usr/bin/env python3
"""Runs marvostell-manifest (natively, or the Windows one under Wine): lint over
a table of manifests with one mistake each, the README's example, usage and
exit statuses, entry, map and explain against real checks through the exported
CheckNewVersion (by marvostell-check), and verify against the standalone test
server with good and bad packages. Signed manifests: lint --trusted-key over a
table signed by the openssl command line; keygen and sign, whose signatures
openssl checks independently; and a table of keys made by this tool, by the
other platform's tool (--native, for the Windows tool) and by openssl, with and
without passphrases, each used on the other side."""
import argparse, base64, datetime, hashlib, json, os, random, re, shutil, signal, stat, subprocess, sys, tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from manifest_lint_cases import CASES, CLEAN, READ_KEYS, SIGNED, SIGNED_CASES, UNKNOWN_KEY_CASES  # noqa: E402
from openssl_signer import SPKI_P256, OpensslSigner, openssl, openssl_verifies  # noqa: E402
from expectations import expect, report  # noqa: E402
from test_server import TestServer  # noqa: E402



class Runner:
    def __init__(self, args):
        self.prefix = [args.wine] if args.wine else []
        self.env = dict(os.environ)
        if args.wine:
            self.env["WINEPATH"] = "Z:" + args.dll_dir.replace("/", "\\")
        self.wine = bool(args.wine)
        self.tool = args.tool
        self.check_program = args.check

    def local(self, path):
        return "Z:" + path.replace("/", "\\") if self.wine else path

    def run(self, *arguments, program=None, timeout=None, env=None):
        """(status, stdout, stderr); status None when `timeout` (s) ran out.
        `env`: variables added for this run."""
        # Files, not pipes: a Wine service started on the way may inherit the
        # program's standard handles and keep a pipe open after it has ended.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            try:
                run = subprocess.run(self.prefix + [program or self.tool] + list(arguments),
                                     env=dict(self.env, **(env or {})),
                                     stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=timeout)
            except subprocess.TimeoutExpired:
                run = subprocess.CompletedProcess([], None)
            out.seek(0)
            err.seek(0)
            # Windows programs end lines with CR LF on a console's standard streams.
            return (run.returncode, out.read().decode("latin-1").replace("\r\n", "\n"),
                    err.read().decode("latin-1").replace("\r\n", "\n"))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    return path


def lint_table(r, work):
    path = write(os.path.join(work, "clean.ini"), CLEAN)
    status, out, err = r.run("lint", "--strict", r.local(path))
    expect(status == 0 and "0 errors, 0 warnings" in out, f"clean manifest: {status} {out!r} {err!r}")
    for number, (title, data, code, line, severity, want) in enumerate(CASES):
        path = write(os.path.join(work, f"case{number}.ini"), data)
        status, out, err = r.run("lint", "--json", r.local(path))
        try:
            findings = json.loads(out)["findings"]
        except ValueError:
            expect(False, f"lint {title}: no JSON: {out!r} {err!r}")
            continue
        hit = [f for f in findings if f["code"] == code and f["severity"] == severity
               and (line is None or f["line"] == line)]
        expect(hit and status == want,
               f"lint {title}: exit {status} (want {want}), want {severity} {code} at {line}, got {findings}"[:2000])
        # Findings may quote the manifest, never at any length.
        longest = max(len(f["message"]) for f in findings)
        expect(longest <= 400, f"lint {title}: a finding of {longest} characters")
        if severity == "warning" and hit:
            status, _, _ = r.run("lint", "--strict", r.local(path))
            expect(status == 1, f"lint --strict {title}: exit {status}, want 1")
    for number, (title, data, code, line, severity, want, hint) in enumerate(UNKNOWN_KEY_CASES):
        path = write(os.path.join(work, f"key{number}.ini"), data)
        status, out, err = r.run("lint", "--json", r.local(path))
        findings = json.loads(out)["findings"] if out.startswith("{") else []
        hit = [f for f in findings if (f["code"], f["line"], f["severity"]) == (code, line, severity)
               and (("did you mean " + hint) in f["message"] if hint else "did you mean" not in f["message"])]
        expect(len(hit) == 1 and status == want, f"lint {title}: exit {status}, want {code} at {line}: {findings}")
        status, _, _ = r.run("lint", "--strict", r.local(path))
        expect(status == 1, f"lint --strict {title}: exit {status}, want 1")
    path = write(os.path.join(work, "read-keys.ini"), READ_KEYS)
    status, out, err = r.run("lint", "--strict", r.local(path))
    expect(status == 0 and "0 errors, 0 warnings" in out, f"lint of keys hosts read: {status} {out!r}")
    # The text form names the file, the line, the severity and the code.
    path = write(os.path.join(work, "md5.ini"), CASES[0][1])
    status, out, _ = r.run("lint", r.local(path))
    expect(re.search(r"md5\.ini:9: error: .*\[md5-case\]", out), f"lint text form: {out!r}")


def readme_example(r, work, readme):
    text = open(readme, encoding="utf-8").read()
    blocks = re.findall(r"```ini\n(.*?)```", text, re.S)
    if not expect(blocks, "README: no ini block"):
        return
    path = write(os.path.join(work, "readme.ini"), blocks[0])
    status, out, err = r.run("lint", "--strict", r.local(path))
    expect(status == 0, f"README's example manifest does not lint clean: {out}{err}")


def usage(r, work):
    missing = r.local(os.path.join(work, "no-such.ini"))
    clean = r.local(os.path.join(work, "clean.ini"))
    for arguments in ([], ["bogus"], ["lint"], ["lint", missing], ["explain", missing, "--host-version", "1"],
                      ["entry", clean, "--path", "/a.bin", "--version", "0x100000000"],
                      ["explain", clean, "--host-version", "4294967296"],
                      ["explain", r.local(os.path.join(work, "clean.ini"))],
                      ["explain", r.local(os.path.join(work, "clean.ini")), "--host-version", "2.1"],
                      ["map", "--colour"], ["verify", r.local(os.path.join(work, "clean.ini"))],
                      ["explain", clean, "--host-version", "1", "--host-id", "0123"], ["map", clean, "--host-id", "x"],
                      ["rollout", clean], ["rollout", clean, "app-2", "--percent", "101"],
                      ["rollout", clean, "app-2", "--percent", "5", "--finish"],
                      ["entry", missing, "--path", "/a.bin"], ["entry", missing]):
        status, _, err = r.run(*arguments)
        expect(status == 2 and err, f"{arguments}: exit {status} (want 2), stderr {err!r}")
    _, program_help, _ = r.run("--help")
    for command in ("entry", "new", "patch", "pack", "lint", "explain", "map", "verify", "keygen", "sign", "rollout"):
        expect(f"\n  {command} " in program_help, f"--help does not list {command}")
        status, out, _ = r.run(command, "--help")
        expect(status == 0 and out.startswith(f"usage: marvostell-manifest {command}"),
               f"{command} --help: {status} {out[:80]!r}")


def entry(r, work):
    data = random.Random(3).randbytes(70001)
    path = write(os.path.join(work, "files", "app-3.bin"), data)
    status, out, err = r.run("entry", r.local(path), "--path", "/pkg/app-3.bin", "--version", "0x30000")
    want = (f"[app-3.bin]\nversion=0x00030000\nPackage=/pkg/app-3.bin\nPackageSize=70001\n"
            f"Md5={hashlib.md5(data).hexdigest().upper()}\nSha256={hashlib.sha256(data).hexdigest()}\n")
    expect(status == 0 and out == want, f"entry: {status} {out!r} {err!r}")
    # What entry writes lints clean in a manifest.
    manifest = write(os.path.join(work, "entry.ini"), "[General]\nupdate=app-3.bin\n\n" + out)
    status, out, _ = r.run("lint", "--strict", r.local(manifest))
    expect(status == 0, f"entry's section does not lint clean: {out}")
    status, out, _ = r.run("entry", r.local(path), "--path", "/a/b.bin", "--section", "b", "--json")
    expect(status == 0 and json.loads(out)["section"] == "b" and json.loads(out)["PackageSize"] == 70001,
           f"entry --json: {out!r}")

    big = os.path.join(work, "files", "big.bin")
    with open(big, "wb") as f:
        f.truncate(134217729)
    empty = write(os.path.join(work, "files", "empty.bin"), b"")
    for arguments in ([big, "--path", "/big.bin"], [empty, "--path", "/empty.bin"],
                      [path, "--path", "/pkg/CON.bin"], [path, "--path", "pkg/app-3.bin"],
                      [path, "--path", "/pkg/update.ini"], [path, "--path", "/a.bin", "--section", "a b"]):
        status, out, err = r.run("entry", r.local(arguments[0]), *arguments[1:])
        expect(status == 1 and not out and err, f"entry {arguments[1:]}: exit {status}, want 1 ({err!r})")

    # Only a regular file is read: a FIFO would block the open for ever.
    others = [os.path.join(work, "files")]
    if not r.wine:
        others.append(os.path.join(work, "fifo"))
        os.mkfifo(others[-1])
    for other in others:
        status, out, err = r.run("entry", r.local(other), "--path", "/a.bin", timeout=60)
        expect(status == 2 and not out and "not a regular file" in err, f"entry {other}: exit {status} {err!r}")


def package_section(name, data, version, extra=""):
    return (f"[{name}]\nversion={version}\n{extra}Package=/pkg/{name}.bin\nPackageSize={len(data)}\n"
            f"Md5={hashlib.md5(data).hexdigest().upper()}\nSha256={hashlib.sha256(data).hexdigest()}\n\n")


def served(root, packages):
    for name, data in packages.items():
        write(os.path.join(root, "pkg", name + ".bin"), data)


def map_explain_and_real_checks(r, server, root, work):
    rng = random.Random(11)
    packages = {name: rng.randbytes(3000 + i) for i, name in enumerate(("p3", "p2", "p1"))}
    served(root, packages)
    text = ("[General]\nupdate=p3, p2, p1\n\n"
            + package_section("p3", packages["p3"], "0x00030000", "Support=s3\n")
            + package_section("p2", packages["p2"], "0x00020000", "Unsupport=u2\n")
            + package_section("p1", packages["p1"], "0x00010005")
            + "[s3]\nver1=0x00020000-0x0002FFFF\ngreater=0xFFFFFFF0\n\n[u2]\nlower=0x0000FFFF\nver=0x00010003\n")
    write(os.path.join(root, "ranges.ini"), text)
    url = server.base + "/ranges.ini"
    status, out, err = r.run("map", url)
    ranges = []
    for line in out.splitlines():
        m = re.fullmatch(r"0x([0-9A-F]{8})-0x([0-9A-F]{8}) (\S+)", line)
        if expect(m, f"map line {line!r}"):
            ranges.append((int(m[1], 16), int(m[2], 16), m[3]))
    if not expect(status == 0 and ranges and ranges[0][0] == 0 and ranges[-1][1] == 0xFFFFFFFF,
                  f"map: {status} {out!r} {err!r}"):
        return
    for (_, high, _), (low, _, _) in zip(ranges, ranges[1:]):
        expect(low == high + 1, f"map ranges not contiguous: {ranges}")
    want = [(0, 0xFFFF, "p1"), (0x10000, 0x10002, "p2"), (0x10003, 0x10003, "p1"), (0x10004, 0x1FFFF, "p2"),
            (0x20000, 0x2FFFF, "p3"), (0x30000, 0xFFFFFFFF, "none")]
    expect(ranges == want, f"map of the ranges manifest: {ranges}, want {want}")

    # explain agrees with map at both ends of every range (through the same server).
    def explained(version):
        status, out, _ = r.run("explain", url, "--host-version", hex(version))
        last = out.rstrip("\n").split("\n")[-1]
        expect(status == 0 and last.startswith("selected: "), f"explain {version:#x}: {status} {out!r}")
        return last[len("selected: "):]

    for low, high, name in ranges:
        for version in {low, high}:
            got = explained(version)
            expect(got == name, f"explain {version:#x} says {got}, map says {name}")

    # A handful of real checks through the export: the downloaded file is
    # the one map names, or nothing when map says none.
    for version in (0, 0x10003, 0x10004, 0x2ABCD, 0x30000):
        name = next(n for lo, hi, n in ranges if lo <= version <= hi)
        d = os.path.join(work, f"check-{version:x}")
        os.makedirs(d)
        status, out, err = r.run("--host-version", hex(version), "--dir", r.local(d), url, program=r.check_program)
        files = sorted(f for f in os.listdir(d) if f != "update.ini")
        if name == "none":
            expect(status == 0 and not files, f"check {version:#x}: exit {status}, files {files}, want none")
        else:
            expect(status == 1 and files == [name + ".bin"],
                   f"check {version:#x}: exit {status}, files {files}, want {name}.bin ({out!r} {err!r})")


def verify(r, server, root, script_packages):
    rng = random.Random(7)
    good = {"good": rng.randbytes(2_500_000), "older": rng.randbytes(5000)}
    served(root, good)
    write(os.path.join(root, "good.ini"),
          "[General]\nupdate=good, older\n\n" + package_section("good", good["good"], "0x20000", "Unsupport=old\n")
          + package_section("older", good["older"], "0x10000") + "[old]\nlower=100\n")
    status, out, err = r.run("verify", "--progress", server.base + "/good.ini")
    expect(status == 0 and out.count("byte ranges honoured") == 2 and "0 errors, 0 warnings" in out,
           f"verify good: {status} {out!r} {err[-300:]!r}")
    expect("100%" in err, f"verify --progress: no progress to 100% on stderr: {err[-200:]!r}")
    status, out, err = r.run("verify", "--json", server.base + "/good.ini")
    result = json.loads(out) if status == 0 else {}
    expect([p.get("ranges") for p in result.get("packages", [])] == ["honoured", "honoured"]
           and "%" not in err, f"verify --json good: {status} {out!r} {err[-200:]!r}")

    bad = {"wrongmd5": rng.randbytes(4000), "wrongsize": rng.randbytes(4000), "wrongsha": rng.randbytes(4000)}
    served(root, bad)
    sections = (package_section("wrongmd5", bad["wrongmd5"], "3").replace(
        hashlib.md5(bad["wrongmd5"]).hexdigest().upper(), "0" * 32)
        + package_section("wrongsha", bad["wrongsha"], "4", "Support=only-3\n").replace(
            hashlib.sha256(bad["wrongsha"]).hexdigest(), hashlib.sha256(b"other").hexdigest().upper())
        + package_section("wrongsize", bad["wrongsize"], "3", "Support=only-1\n").replace(
            "PackageSize=4000", "PackageSize=4001")
        + package_section("missing", b"x" * 10, "3", "Support=only-2\n")
        + "[only-1]\nver=1\n[only-2]\nver=2\n[only-3]\nver=3\n")
    write(os.path.join(root, "bad.ini"), "[General]\nupdate=wrongsize, missing, wrongsha, wrongmd5\n\n" + sections)
    status, out, err = r.run("verify", "--json", server.base + "/bad.ini")
    result = json.loads(out) if out.startswith("{") else {"findings": [], "packages": []}
    found = {(f["code"], f["line"]) for f in result["findings"]}
    codes = {code for code, _ in found}
    expect(status == 1 and {"verify-md5", "verify-size", "verify-status"} <= codes
           and ("verify-sha256", 17) in found and ("verify-sha256", 9) not in found,
           f"verify bad: exit {status}, findings {found}, {out[-400:]!r} {err[-200:]!r}")
    # A PackageSize above a file that is whole per its digest: what each export does.
    size_says = [f["message"] for f in result["findings"] if f["code"] == "verify-size"]
    expect(any("result 1" in m and "never get it" in m for m in size_says), f"verify, size above the file: {size_says}")
    sha = {p["name"]: p["sha256"] for p in result["packages"]}
    expect(sha.get("wrongsha") == hashlib.sha256(bad["wrongsha"]).hexdigest(), f"verify's SHA-256: {sha}")

    # A manifest URL answered by an error page: the status named, the page not linted.
    for path, code in (("/nowhere.ini", "404"), ("/forbidden.ini", "403")):
        for command in ("verify", "lint"):
            status, out, err = r.run(command, "--json", server.base + path)
            findings = json.loads(out)["findings"] if out.startswith("{") else []
            expect(status == 1 and [(f["code"], code in f["message"]) for f in findings] == [("manifest-status", True)],
                   f"{command} of a {code} manifest: {status} {findings} {err!r}")

    # A server that ignores byte ranges: a warning, an error with --strict.
    write(os.path.join(root, "norange.ini"),
          "[General]\nupdate=plain\n\n" + package_section("plain", script_packages["plain"], "2")
          .replace("/pkg/plain.bin", "/norange/plain.bin"))
    status, out, err = r.run("verify", server.base + "/norange.ini")
    expect(status == 0 and "byte ranges ignored" in out and "[verify-ranges]" in out,
           f"verify without ranges: {status} {out!r} {err!r}")
    status, _, _ = r.run("verify", "--strict", server.base + "/norange.ini")
    expect(status == 1, f"verify --strict without ranges: exit {status}, want 1")

    # A manifest over 4096 bytes fetched as hosts fetch it: lint sees the cut.
    long_text = "[General]\nupdate=good, older\n" + ";" * 80 + "\n" + (";" + "-" * 78 + "\n") * 52
    long_text += package_section("good", good["good"], "0x20000") + package_section("older", good["older"], "1")
    write(os.path.join(root, "long.ini"), long_text)
    status, out, err = r.run("lint", server.base + "/long.ini")
    expect(status == 1 and "[cut]" in out and "[good]" in out, f"lint of a long manifest: {status} {out!r}")


def verify_bounds(r, server, root, work):
    """verify stops reading past PackageSize, gives up on a trickle, and
    removes its work folder when it is interrupted."""
    def manifest(name, path):
        section = f"[p]\nversion=1\nPackage={path}\nPackageSize=1000\nMd5={'0' * 32}\n"
        write(os.path.join(root, name), "[General]\nupdate=p\n\n" + section)
        return server.base + "/" + name

    # (title, manifest, arguments, finding code, text in its message)
    for title, url, arguments, code, text in [
            ("more than PackageSize", manifest("endless.ini", "/endless/pkg.bin"), [], "verify-size",
             "more than PackageSize"),
            ("a trickle", manifest("trickle.ini", "/trickle/pkg.bin"), ["--stall", "1"], "verify-stalled",
             "stalled after")]:
        status, out, err = r.run("verify", "--json", *arguments, url, timeout=120)
        result = json.loads(out) if out.startswith("{") else {"findings": [], "packages": [{}]}
        hit = [f for f in result["findings"] if f["code"] == code and text in f["message"]]
        size = result["packages"][0].get("size", 0) if result["packages"] else 0
        expect(status == 1 and hit and size <= 1000 + 65536 + 32768,
               f"verify, {title}: exit {status}, {size} bytes read, {out[-600:]!r} {err[-200:]!r}")
    for option in ("0", "x", "86401"):
        status, _, err = r.run("verify", "--stall", option, server.base + "/endless.ini")
        expect(status == 2 and "--stall" in err, f"verify --stall {option}: exit {status} {err!r}")
    if r.wine:
        return  # no POSIX signals for a Windows program
    for number in (signal.SIGINT, signal.SIGTERM):
        temp = os.path.join(work, f"temp-{number}")
        os.makedirs(temp)
        # A background job's shell may have set SIGINT to be ignored; the tool keeps that.
        process = subprocess.Popen([r.tool, "verify", server.base + "/trickle.ini"], env=dict(r.env, TMPDIR=temp),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        # Interrupted once the work folder holds the manifest.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not any(
                os.path.exists(os.path.join(temp, d, "update.ini")) for d in os.listdir(temp)):
            time.sleep(0.05)
        process.send_signal(number)
        try:
            status = process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            status = process.wait()
        expect(status == 128 + number and not os.listdir(temp),
               f"verify interrupted by {signal.Signals(number).name}: exit {status}, left {os.listdir(temp)}")


def signed_lint_table(r, work):
    signers = {name: OpensslSigner(work, name) for name in ("publisher", "other")}
    publisher = signers["publisher"].public
    good = write(os.path.join(work, "signed.ini"), signers["publisher"].sign(SIGNED))
    status, out, err = r.run("lint", "--strict", "--trusted-key", publisher, r.local(good))
    expect(status == 0 and "0 errors, 0 warnings" in out, f"lint signed: {status} {out!r} {err!r}")
    # Hosts without keys read the signature line as a comment, Sha256 and Expires as keys.
    status, out, _ = r.run("lint", "--strict", r.local(good))
    expect(status == 0 and "0 errors, 0 warnings" in out, f"lint signed without keys: {status} {out!r}")
    # A rotation: two keys, in two options or in one separated by a comma or blanks.
    other = signers["other"].public
    for keys in (["--trusted-key", other, "--trusted-key", publisher], ["--trusted-key", other + "," + publisher],
                 ["--trusted-key", publisher + " \t" + other]):
        status, out, _ = r.run("lint", *keys, r.local(good))
        expect(status == 0, f"lint with keys {keys}: {status} {out!r}")
    for bad in (publisher[:-4], publisher + ",x"):
        status, _, err = r.run("lint", "--trusted-key", bad, r.local(good))
        expect(status == 2 and "not a public key" in err, f"lint --trusted-key {bad!r}: {status} {err!r}")

    def sign(data, key="publisher"):
        return signers[key].sign(data)

    for number, (title, build, code, line, severity, want) in enumerate(SIGNED_CASES):
        path = write(os.path.join(work, f"signed{number}.ini"), build(sign))
        status, out, err = r.run("lint", "--json", "--trusted-key", publisher, r.local(path))
        findings = json.loads(out)["findings"] if out.startswith("{") else []
        hit = [f for f in findings if f["code"] == code and f["severity"] == severity and f["line"] == line]
        expect(hit and status == want,
               f"lint --trusted-key {title}: exit {status} (want {want}), want {code} at {line}, got {findings} {err!r}")

    # explain and map: a note for an unsigned manifest; with keys that refuse it, nothing selected.
    unsigned = r.local(write(os.path.join(work, "unsigned.ini"), SIGNED))
    status, out, _ = r.run("explain", unsigned, "--host-version", "0x10000")
    lines = out.splitlines()
    expect(status == 0 and lines[0].startswith("note: ") and "no signature line" in lines[0]
           and lines[-1] == "selected: app-2", f"explain of an unsigned manifest: {out!r}")
    status, out, err = r.run("map", unsigned)
    expect(status == 0 and "no signature line" in err and all(re.fullmatch(r"0x\S+-0x\S+ \S+", l) for l in out.splitlines()),
           f"map of an unsigned manifest: {out!r} {err!r}")
    expired = r.local(write(os.path.join(work, "expired.ini"), SIGNED_CASES[6][1](sign)))
    status, out, _ = r.run("explain", expired, "--host-version", "0x10000")
    expect("expired on 2001-01-01" in out and out.rstrip().endswith("selected: app-2"), f"explain expired: {out!r}")
    status, out, _ = r.run("explain", r.local(good), "--host-version", "0x10000", "--trusted-key", other)
    expect(status == 0 and "refused" in out and out.rstrip().endswith("selected: none"), f"explain refused: {out!r}")
    status, out, _ = r.run("map", r.local(good), "--json", "--trusted-key", other)
    result = json.loads(out) if out.startswith("{") else {}
    expect(result.get("ranges") == [{"low": "0x00000000", "high": "0xFFFFFFFF", "selected": None, "staged": False,
                                     "rollouts": []}]
           and "refused" in (result.get("signature") or ""), f"map --json refused: {out!r}")
    status, out, err = r.run("map", r.local(good), "--trusted-key", publisher)
    expect(status == 0 and not err and "app-2" in out, f"map of a good signature: {out!r} {err!r}")


def new_manifest(r, work):
    """new: the sections entry would print, newest first (or as given), the
    manifest written only when it lints without errors; signed with --key."""
    rng = random.Random(5)
    files = {n: write(os.path.join(work, "new", n + ".bin"), rng.randbytes(2000 + i))
             for i, n in enumerate(("v1", "v3", "v2"))}
    packageArgs = [r.local(files["v1"]) + ":1", r.local(files["v3"]) + ":0x30000:three", r.local(files["v2"]) + ":0x20000"]
    out_file = os.path.join(work, "new", "update.ini")
    # (title, extra arguments, the update list wanted)
    for title, extra, want in [("newest first", [], "three, v2.bin, v1.bin"),
                               ("as given", ["--order", "given"], "v1.bin, three, v2.bin")]:
        arguments = [a for packageArg in packageArgs for a in ("--package", packageArg)] + ["--path-prefix", "/pkg"] + extra
        status, out, err = r.run("new", *arguments)
        expect(status == 0 and f"update={want}\n" in out, f"new {title}: {status} {out!r} {err!r}")
    status, entry_out, _ = r.run("entry", r.local(files["v3"]), "--path", "/pkg/v3.bin", "--section", "three",
                                 "--version", "0x30000")
    expect(entry_out and entry_out in out, f"new's section differs from entry's: {entry_out!r} in {out!r}")
    # What new writes besides the entries, each manifest linting clean: no
    # package shadowed by a newer one. (title, extra arguments, texts wanted)
    folder = os.path.join(work, "new", "folder")
    for name, size in (("app-1.2.bin", 10), ("app-2.0.bin", 20), ("notes.txt", 5)):
        write(os.path.join(folder, name), b"f" * size)
    every = [a for packageArg in packageArgs for a in ("--package", packageArg)]
    for title, extra, wants in [
            ("step ranges", every, ["Support=three-hosts\n", "[three-hosts]\nver=0x00020000-0x0002FFFF\n",
                                    "Support=v2.bin-hosts\n", "[v2.bin-hosts]\nver=0x00000001-0x0001FFFF\n"]),
            ("details", every + ["--display-version", "three=3.0 beta", "--notes", "three=https://example.com/3",
                                 "--critical", "v2.bin"],
             ["DisplayVersion=3.0 beta\nNotes=https://example.com/3\n", "Critical=1\n"]),
            ("staged", every + ["--staged", "three", "--rollout", "5"],
             ["update=v2.bin, v1.bin\nstaged=three\n", "Rollout=5\n"]),
            ("from a folder", ["--from-dir", r.local(folder), "--version-pattern", "app-{major}.{minor}.bin"],
             ["update=app-2.0.bin, app-1.2.bin\n", "version=0x00010002\n", "[app-2.0.bin-hosts]\nver=0x00010002-0x0001FFFF\n"])]:
        status, out, err = r.run("new", *extra, "--path-prefix", "/pkg", "--output", r.local(out_file))
        text = open(out_file).read() if status == 0 else ""
        lint_status, lint_out, _ = r.run("lint", "--strict", r.local(out_file))
        expect(status == 0 and all(w in text for w in wants) and lint_status == 0,
               f"new, {title}: {status} {err!r}, lint {lint_out!r}, wants {[w for w in wants if w not in text]} in {text!r}")
    expect("notes.txt does not fit" in err, f"new --from-dir: no note on a file left out: {err!r}")
    status, out, err = r.run("new", "--package", packageArgs[1], "--path-prefix", "/pkg/", "--output", r.local(out_file))
    expect(status == 0 and not out and os.path.exists(out_file), f"new --output: {status} {err!r}")
    status, out, _ = r.run("lint", "--strict", r.local(out_file))
    expect(status == 0, f"new's manifest lints with findings: {out!r}")
    # Refused: a name hosts refuse, two packages in one section, a --package without a version.
    for title, arguments, want in [
            ("device name", ["--package", r.local(write(os.path.join(work, "new", "CON.bin"), b"x")) + ":1"], 1),
            ("same section", ["--package", packageArgs[0], "--package", r.local(files["v2"]) + ":2:v1.bin"], 1),
            ("no version", ["--package", r.local(files["v1"])], 2),
            ("missing file", ["--package", r.local(os.path.join(work, "nothing.bin")) + ":1"], 2)]:
        status, out, err = r.run("new", *arguments, "--path-prefix", "/p/", "--output", r.local(out_file + ".x"))
        expect(status == want and not out and not os.path.exists(out_file + ".x"),
               f"new, {title}: exit {status} (want {want}) {err!r}")
    # Signed with a key whose text and passphrase come from the environment.
    key, phrase = os.path.join(work, "new", "k.pem"), {"NEW_PASSPHRASE": "new passphrase"}
    status, public, _ = r.run("keygen", "--out", r.local(key), "--passphrase-env", "NEW_PASSPHRASE", env=phrase)
    status, out, err = r.run("new", "--package", packageArgs[0], "--path-prefix", "/p/", "--key-env", "NEW_KEY",
                             "--passphrase-env", "NEW_PASSPHRASE", "--expires", "30", "--output", r.local(out_file),
                             env=dict(phrase, NEW_KEY=open(key).read()))
    status, out, err = r.run("lint", "--trusted-key", public.strip(), r.local(out_file))
    expect(status == 0 and "0 errors" in out, f"new --key-env: the manifest does not verify: {out!r} {err!r}")


# Each identity's buckets for three staged sections, computed once with
# Python's hashlib from the rule: SHA-256("rollout" NUL id NUL section), its
# first four bytes big-endian, modulo 10000. Every build must agree.
BUCKETS = [
    ("8bb01460217f871cbe0ae8fa1ceac2cc", {"app-3": 8503, "Beta": 8646, "x": 5939}),
    ("39F5C88E2D94628BB64BA4FD98E616EC", {"app-3": 2132, "Beta": 1254, "x": 857}),
    ("c37f0ce876cf29a6a34faab921eb4e08", {"app-3": 4367, "Beta": 5700, "x": 549}),
]


def staged_releases(r, work):
    """explain --host-id gives every build the same buckets; rollout changes a
    staged package's share, refuses what it cannot do, and finishes it."""
    text = ("[General]\nupdate=app-2\nstaged=app-3, Beta, x\n\n" + package_section("app-2", b"y", "0x20000")
            + "".join(package_section(n, b"x", "0x30000", "Rollout=1\n") for n in ("app-3", "Beta", "x")))
    path = write(os.path.join(work, "staged", "update.ini"), text)
    for identity, buckets in BUCKETS:
        status, out, _ = r.run("explain", r.local(path), "--host-version", "1", "--host-id", identity, "--json")
        packages = json.loads(out)["packages"] if status == 0 else []
        got = {p["name"]: p["bucket"] for p in packages if p["staged"]}
        expect(got == buckets and packages[-1]["selected"], f"explain --host-id {identity}: {got}, want {buckets}")
    # (title, arguments, exit status, texts the manifest then holds, or None: unchanged)
    for title, arguments, status, wants in [
            ("percent", ["app-3", "--percent", "25"], 0, ["version=0x30000\nRollout=25\n"]),
            ("not staged", ["app-2", "--percent", "25"], 1, None),
            ("finish", ["Beta", "--finish"], 0, ["update=Beta, app-2\nstaged=app-3, x\n", "[Beta]\nversion=0x30000\nPackage"])]:
        before = open(path).read()
        got, out, err = r.run("rollout", r.local(path), *arguments)
        after = open(path).read()
        expect(got == status and (after == before if wants is None else all(w in after for w in wants)),
               f"rollout {title}: exit {got} (want {status}) {out!r} {err!r} {after!r}")
    write(path, text + ";signature=" + "A" * 86 + "==\n")
    status, _, err = r.run("rollout", r.local(path), "x", "--percent", "50")
    expect(status == 1 and "--key" in err, f"rollout of a signed manifest without --key: {status} {err!r}")


def keygen_and_sign(r, work):
    d = os.path.join(work, "keys")
    os.makedirs(d)
    key, old = os.path.join(d, "release.pem"), os.path.join(d, "old.pem")
    status, out, err = r.run("keygen", "--out", r.local(key))
    public = out.strip()
    expect(status == 0 and re.fullmatch(r"[A-Za-z0-9+/]{86}==", public), f"keygen: {status} {out!r} {err!r}")
    # (On Windows an ACL, which Wine does not map to the mode, keeps others out.)
    expect(r.wine or stat.S_IMODE(os.stat(key).st_mode) == 0o600, f"keygen mode {oct(os.stat(key).st_mode)}")
    expect(open(key).read().startswith("-----BEGIN PRIVATE KEY-----"), "keygen: no PKCS#8 PEM")
    der = openssl("pkey", "-in", key, "-pubout", "-outform", "DER").stdout
    expect(base64.b64encode(der[-64:]).decode() == public and der[:26] == SPKI_P256,
           "keygen: openssl reads another public key (or no P-256 key)")
    status, _, err = r.run("keygen", "--out", r.local(key))
    expect(status == 1 and "--force" in err and base64.b64encode(
        openssl("pkey", "-in", key, "-pubout", "-outform", "DER").stdout[-64:]).decode() == public,
        f"keygen over an existing key: {status} {err!r}")
    # --force replaces a world-readable file with a new one, 0600 from the start.
    write(old, "old")
    os.chmod(old, 0o644)
    status, out, _ = r.run("keygen", "--out", r.local(old), "--force")
    other = out.strip()
    expect(status == 0 and (r.wine or stat.S_IMODE(os.stat(old).st_mode) == 0o600) and other != public,
           f"keygen --force: {status} {oct(os.stat(old).st_mode)}")

    def lint_ok(path, key_text):
        status, out, _ = r.run("lint", "--trusted-key", key_text, r.local(path))
        return status == 0

    # CRLF kept, in the signature line too; openssl agrees on the bytes covered.
    crlf = SIGNED.replace(b"\n", b"\r\n")
    path = write(os.path.join(d, "crlf.ini"), crlf)
    status, out, err = r.run("sign", "--key", r.local(key), r.local(path))
    data = open(path, "rb").read()
    expect(status == 0 and data.startswith(crlf) and re.fullmatch(rb";signature=[A-Za-z0-9+/]{86}==\r\n",
           data[len(crlf):]) and lint_ok(path, public) and openssl_verifies(work, public, data),
           f"sign CRLF: {status} {out!r} {err!r} {data[-100:]!r}")
    # Re-signed with another key: one signature line, the other key's.
    status, _, _ = r.run("sign", "--key", r.local(old), r.local(path))
    data = open(path, "rb").read()
    expect(status == 0 and data.count(b";signature=") == 1 and lint_ok(path, other)
           and not lint_ok(path, public) and openssl_verifies(work, other, data), "re-sign")
    # No final line end: an LF is added before the signature line; --output leaves the input alone.
    lf = SIGNED.rstrip(b"\n")
    path, output = write(os.path.join(d, "lf.ini"), lf), os.path.join(d, "lf-signed.ini")
    status, out, err = r.run("sign", "--key", r.local(key), r.local(path), "--output", r.local(output), "--json")
    data = open(output, "rb").read()
    expect(status == 0 and open(path, "rb").read() == lf and data.startswith(lf + b"\n;signature=")
           and data.endswith(b"==\n") and json.loads(out)["size"] == len(data) and openssl_verifies(work, public, data),
           f"sign --output: {status} {out!r} {err!r}")
    # --expires replaces Expires with today (UTC) plus DAYS.
    status, out, err = r.run("sign", "--key", r.local(key), r.local(path), "--expires", "30")
    want = (datetime.datetime.now(datetime.timezone.utc).date() + datetime.timedelta(days=30)).isoformat()
    data = open(path, "rb").read()
    expect(status == 0 and data.count(b"Expires=") == 1 and f"\nExpires={want}\n".encode() in data
           and lint_ok(path, public), f"sign --expires 30: {status} {err!r} {data[:60]!r}")
    # Refused, the file untouched: a lint error, no Sha256, and a manifest over 4096 bytes once signed.
    refusals = {"lint error": SIGNED.replace(b"Md5=0123456789ABCDEF", b"Md5=0123456789abcdef"),
                "no Sha256": SIGNED.replace(b"Sha256=89AB", b"Sha25=89AB")}
    room = 4096 - len(SIGNED) - len(b";signature=\n") - 88
    filler = lambda size: SIGNED + b";" + b"-" * (size - 2) + b"\n"
    refusals["4097 bytes signed"] = filler(room + 1)
    for title, data in refusals.items():
        path = write(os.path.join(d, "refused.ini"), data)
        status, out, err = r.run("sign", "--key", r.local(key), r.local(path))
        expect(status == 1 and open(path, "rb").read() == data and err, f"sign {title}: {status} {err!r}")
    path = write(os.path.join(d, "full.ini"), filler(room))
    status, _, err = r.run("sign", "--key", r.local(key), r.local(path))
    expect(status == 0 and os.path.getsize(path) == 4096 and lint_ok(path, public), f"sign to 4096 bytes: {err!r}")
    key, path = r.local(key), r.local(path)
    for arguments in (["keygen"], ["sign", path], ["sign", "--key", key, path, "--expires", "0"],
                      ["sign", "--key", key, "http://127.0.0.1/update.ini"],
                      ["sign", "--key", key, "--key-env", "K", path],
                      ["keygen", "--out", key, "--passphrase-file", key, "--passphrase-env", "P"],
                      ["sign", "--passphrase-env", "P", path]):
        status, _, err = r.run(*arguments)
        expect(status == 2 and "usage:" in err, f"{arguments}: exit {status} (want 2), {err!r}")


# Keys made by one side and used on another: (title, key, signer, key
# option, passphrase, exit status, text in stderr). Keys: made "here" (this
# tool), "there" (the other platform's tool; natively, this one again) or by
# openssl; "-enc" ones with a passphrase. Passphrases: the first line of a
# file (not ASCII), or a variable (set, wrong or unset).
KEY_CASES = [
    ("plain, signed here", "here", "here", "--key", None, 0, ""),
    ("plain, signed there", "here", "there", "--key", None, 0, ""),
    ("made there, from a variable", "there", "here", "--key-env", None, 0, ""),
    ("encrypted here, signed here", "here-enc", "here", "--key", "file", 0, ""),
    ("encrypted here, signed there", "here-enc", "there", "--key", "file", 0, ""),
    ("encrypted there, signed here", "there-enc", "here", "--key-env", "env", 0, ""),
    ("openssl, AES-256-CBC", "openssl-aes256", "here", "--key", "file", 0, ""),
    ("openssl, AES-128-CBC", "openssl-aes128", "here", "--key", "file", 0, ""),
    ("openssl, SEC1 after its parameters", "openssl-sec1", "here", "--key", None, 0, ""),
    # libcrypto reads more than the Windows tools' own reader: (Linux, Windows).
    ("openssl, PRF HMAC-SHA1", "openssl-sha1", "here", "--key", "file", (0, 2), "encrypted otherwise than with PBES2"),
    ("openssl, legacy PEM encryption", "openssl-legacy", "here", "--key", "file", (0, 2), "encrypted otherwise"),
    ("openssl, no public point", "openssl-no-public", "here", "--key", None, (0, 2), "leaves out its public point"),
    ("a passphrase for a plain key", "here", "here", "--key", "env", 0, "not encrypted: the passphrase was not needed"),
    ("wrong passphrase", "here-enc", "here", "--key", "wrong", 2, "wrong passphrase for the key in"),
    ("no passphrase", "there-enc", "here", "--key", None, 2, "is encrypted: give its passphrase"),
    ("passphrase variable unset", "there-enc", "here", "--key", "unset", 2, "KEY_UNSET (--passphrase-env) is not set"),
    ("key variable unset", None, "here", "--key-env", None, 2, "KEY_UNSET (--key-env) is not set"),
    ("RSA key", "rsa", "here", "--key", None, 2, "is not an EC key"),
    ("P-384 key", "p384", "here", "--key", None, 2, "on another curve than P-256"),
]


def key_table(r, there, work):
    d = os.path.join(work, "key-table")
    os.makedirs(d)
    phrase_file = write(os.path.join(d, "passphrase"), "p\u00e4ss phrase\nsecond line\n")
    env = {"KEY_PASSPHRASE": "env passphrase", "KEY_WRONG": "env passphrase!"}

    def passphrase(side, protection):
        """The options and variables that give `side` the passphrase."""
        return {"file": (["--passphrase-file", side.local(phrase_file)], {}),
                "env": (["--passphrase-env", "KEY_PASSPHRASE"], env), "wrong": (["--passphrase-env", "KEY_WRONG"], env),
                "unset": (["--passphrase-env", "KEY_UNSET"], {}), None: ([], {})}[protection]

    def openssl_public(path, *options):
        der = openssl("pkey", "-in", path, *options, "-pubout", "-outform", "DER").stdout
        return base64.b64encode(der[-64:]).decode()

    sides = {"here": r, "there": there}
    keys, publics = {}, {}
    for name, side, protection in (("here", r, None), ("here-enc", r, "file"), ("there", there, None),
                                   ("there-enc", there, "env")):
        keys[name] = os.path.join(d, name + ".pem")
        options, extra = passphrase(side, protection)
        status, out, err = side.run("keygen", "--out", side.local(keys[name]), *options, env=extra)
        publics[name] = out.strip()
        # openssl reads what the tools write, encrypted or not.
        read = openssl_public(keys[name], *{"file": ["-passin", "file:" + phrase_file],
                                            "env": ["-passin", "pass:" + env["KEY_PASSPHRASE"]]}.get(protection, []))
        label = "ENCRYPTED PRIVATE KEY" if protection else "PRIVATE KEY"
        expect(status == 0 and read == publics[name] and open(keys[name]).read().startswith(f"-----BEGIN {label}-----"),
               f"keygen {name}: {status} {out!r} {err!r}, openssl reads {read!r}")
    plain = os.path.join(d, "openssl-sec1.pem")
    openssl("ecparam", "-name", "prime256v1", "-genkey", "-out", plain)
    keys["openssl-sec1"], publics["openssl-sec1"] = plain, openssl_public(plain)
    for cipher in ("aes256", "aes128"):
        keys["openssl-" + cipher] = os.path.join(d, cipher + ".pem")
        openssl("pkcs8", "-topk8", "-v2", cipher[:3] + "-" + cipher[3:] + "-cbc", "-in", plain, "-passout",
                "file:" + phrase_file, "-out", keys["openssl-" + cipher])
        publics["openssl-" + cipher] = publics["openssl-sec1"]
    for name, arguments in (("openssl-sha1", ["pkcs8", "-topk8", "-v2", "aes-256-cbc", "-v2prf", "hmacWithSHA1"]),
                            ("openssl-legacy", ["ec", "-aes256"]), ("openssl-no-public", ["ec", "-no_public"])):
        keys[name], publics[name] = os.path.join(d, name + ".pem"), publics["openssl-sec1"]
        openssl(*arguments, "-in", plain, "-passout", "file:" + phrase_file, "-out", keys[name])
    keys["rsa"], keys["p384"] = os.path.join(d, "rsa.pem"), os.path.join(d, "p384.pem")
    openssl("genpkey", "-algorithm", "RSA", "-out", keys["rsa"])
    openssl("ecparam", "-name", "secp384r1", "-genkey", "-noout", "-out", keys["p384"])
    unsigned = write(os.path.join(d, "unsigned.ini"), SIGNED)

    for number, (title, key, signer, key_option, protection, want, message) in enumerate(KEY_CASES):
        side = sides[signer]
        if isinstance(want, tuple):
            want, message = (want[1], message) if side.wine else (want[0], "")
        output = os.path.join(d, f"signed-{number}.ini")
        options, extra = passphrase(side, protection)
        if key_option == "--key":
            options += ["--key", side.local(keys[key])]
        else:
            options += ["--key-env", "KEY_TEXT" if key else "KEY_UNSET"]
            extra = dict(extra, **({"KEY_TEXT": open(keys[key]).read()} if key else {}))
        status, out, err = side.run("sign", side.local(unsigned), "--output", side.local(output), *options, env=extra)
        if want:
            expect(status == want and message in err and not os.path.exists(output),
                   f"keys, {title}: exit {status} (want {want}), {err!r}")
            continue
        data = open(output, "rb").read() if os.path.exists(output) else b""
        # The signature verifies with the core on both platforms, and with openssl.
        verified = [tool.run("lint", "--trusted-key", publics[key], tool.local(output))[0] == 0 for tool in (r, there)]
        expect(status == 0 and message in err and publics[key] in out and verified == [True, True]
               and openssl_verifies(work, publics[key], data),
               f"keys, {title}: exit {status}, {out!r} {err!r}, lint here and there: {verified}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--check", required=True, help="marvostell-check, for real checks")
    parser.add_argument("--readme", required=True)
    parser.add_argument("--wine", help="run-wine, to run Windows programs")
    parser.add_argument("--dll-dir", help="directory of Marvostell.dll (Windows programs)")
    parser.add_argument("--native", help="the Linux marvostell-manifest, to use keys across platforms")
    parser.add_argument("tool")
    args = parser.parse_args()
    r = Runner(args)
    there = Runner(argparse.Namespace(wine=None, tool=args.native, check=args.check)) if args.native else r

    work = tempfile.mkdtemp(prefix="marvostell-manifest-test-")
    server = None
    try:
        lint_table(r, work)
        readme_example(r, work, args.readme)
        usage(r, work)
        entry(r, work)
        new_manifest(r, work)
        signed_lint_table(r, work)
        keygen_and_sign(r, work)
        key_table(r, there, work)
        staged_releases(r, work)

        root = os.path.join(work, "root")
        plain = {"plain": random.Random(2).randbytes(6000)}
        write(os.path.join(work, "files", "plain.bin"), plain["plain"])
        script = write(os.path.join(work, "server.script"),
                       "route /norange/plain.bin\nbody-file files/plain.bin\nranges off\n"
                       "route /endless/pkg.bin\npattern 4000000\n"
                       "route /forbidden.ini\nstatus 403\n"
                       "route /trickle/pkg.bin\npattern 100000\ntrickle 1 500\n")
        os.makedirs(root, exist_ok=True)
        server = TestServer(args.server, root, work, script=script)
        map_explain_and_real_checks(r, server, root, work)
        verify(r, server, root, plain)
        verify_bounds(r, server, root, work)
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)
    if report():
        sys.exit(1)
    print(f"marvostell-manifest: all checks passed ({len(CASES)} lint cases, {len(SIGNED_CASES)} signed, "
          f"{len(KEY_CASES)} key cases)")


if __name__ == "__main__":
    main()
