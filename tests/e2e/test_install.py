"""What `cmake --install` and the Debian package deliver: the four programs
under bin/, stripped and runnable from the prefix; the manual page,
compressed as Debian asks, which renders without a warning and shows the
program's own texts and report as a real run prints them; the copyright file
and the changelog. The package takes every time stamp from the last commit.
The binary directory's install_manifest.txt, the list of the user's last
install, stays as it was."""
import gzip
import io
import os
import re
import shlex
import shutil
import subprocess
import tarfile
import tempfile
import time
import unittest
from pathlib import Path

import harness
import oracle
import pellarn_builds
import tools

SOURCE_DIR = Path(__file__).resolve().parents[2]
# A page of one Japanese letter, for the probes of groff and man.
PROBE_PAGE = b".TH PROBE 1\n.SH NAME\nprobe \\- \\[u3042]\n"


def renders_the_probe_page(name, argv_of, compress=False, **popen):
    """A probe: the tool renders PROBE_PAGE, its title and its letter."""
    def probe(path):
        with tempfile.TemporaryDirectory(prefix="pellarn-probe-") as work:
            page = Path(work) / ("probe.1.gz" if compress else "probe.1")
            page.write_bytes(gzip.compress(PROBE_PAGE) if compress else PROBE_PAGE)
            argv = argv_of(path, page)
            outcome = tools.probe_run(argv, **popen)
        if outcome and outcome[0] == 0 and b"PROBE(1)" in outcome[1] and "あ".encode() in outcome[1]:
            return None
        if outcome and outcome[0] == 0:
            return (f"{name} did not render a manual page: `{shlex.join(argv)}` showed "
                    f"{outcome[1][:120]!r}")
        return tools.failed_probe(f"{name} does not work", argv, outcome)
    return probe


MAN_ENV = {**os.environ, "MANWIDTH": "80", "MANPAGER": "cat", "PAGER": "cat"}
GROFF = tools.Tool("groff", renders_the_probe_page("groff", lambda groff, page: [
    groff, "-man", "-Tutf8", "-P-cbou", str(page)]), "Debian: apt-get install groff-base")
MAN = tools.Tool("man", renders_the_probe_page("man", lambda man, page: [man, "-l", str(page)],
                                               compress=True,
                                               env={**MAN_ENV, "LC_ALL": "C.UTF-8"}),
                 "Debian: apt-get install man-db")


def cache_value(binary_dir, name):
    """A value of the binary directory's CMake cache, or None."""
    cache = binary_dir / "CMakeCache.txt"
    if not cache.is_file() or not (binary_dir / "cmake_install.cmake").is_file():
        return None
    match = re.search(rf"^{name}:\w+=(.*)$", cache.read_text(errors="replace"), re.M)
    return match.group(1) if match else None


# The cmake that configured the binary directory.
CMAKE = cache_value(harness.BIN_DIR, "CMAKE_COMMAND")


def manifests():
    """The binary directory's install manifests, by name, with their bytes."""
    return {path.name: path.read_bytes() for path in harness.BIN_DIR.glob("install_manifest*.txt")}


# As the user's last install left them, before this module installs.
MANIFESTS = manifests()


def install_folder(folder):
    """Makes folder install what the binary directory installs, for `cmake
    --install` and for cpack, while the directory's own manifest stays: its
    cmake_install.cmake writes the manifest by the directory's full path, so
    folder gets a copy that writes it into folder instead. The scripts of the
    subdirectories, which the copy includes, write no manifest."""
    binary_dir = cache_value(harness.BIN_DIR, "CMAKE_CACHEFILE_DIR")
    script = (harness.BIN_DIR / "cmake_install.cmake").read_text()
    moved = script.replace(f'file(WRITE "{binary_dir}/', f'file(WRITE "{folder}/')
    if moved == script:
        raise AssertionError(f"{harness.BIN_DIR}/cmake_install.cmake writes no file by the path "
                             f"{binary_dir}: where does it write its manifest?")
    Path(folder).mkdir(parents=True, exist_ok=True)
    Path(folder, "cmake_install.cmake").write_text(moved)
    return Path(folder)


DPKG_DEB = tools.Tool("dpkg-deb", tools.starts("dpkg-deb"), "Debian: dpkg")
GIT = shutil.which("git")
BUILDS = pellarn_builds.BUILDS
MANUAL_PAGES = ["share/man/man1/pellarn.1.gz",
                *(f"share/man/man1/pellarn-{build}.1.gz" for build in BUILDS)]
PACKAGE_DOCUMENTS = ["share/doc/pellarn/copyright", "share/doc/pellarn/changelog.gz"]
INSTALLED_FILES = sorted([*(f"bin/pellarn-{build}" for build in BUILDS), *MANUAL_PAGES,
                          *PACKAGE_DOCUMENTS])
DEP5_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def installed_tree(prefix):
    """Every file and link under prefix, relative, with a link's target."""
    return {str(path.relative_to(prefix)): os.readlink(path) if path.is_symlink() else None
            for path in Path(prefix).rglob("*") if path.is_symlink() or path.is_file()}


def control_paragraphs(text):
    """The paragraphs of a Debian control-style file, as dicts of their
    fields (continuation lines joined to their field)."""
    paragraphs = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields, name = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and name:
                fields[name] += "\n" + line.strip()
            else:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        paragraphs.append(fields)
    return paragraphs


def groff_text(page, width=80):
    """The page as plain UTF-8 text, and what groff said on standard error."""
    rendered = subprocess.run(
        [GROFF.path, "-ww", "-man", "-Tutf8", "-P-cbou", f"-rLL={width}n", str(page)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    return (rendered.returncode, rendered.stdout.decode("utf-8"),
            rendered.stderr.decode(errors="replace"))


def shape(*lines):
    """Console lines as a pattern for lines of the page, indented and in the
    same order, in which every number may differ: the eight hexadecimal
    digits of a code offset or a decimal number."""
    def token(part):
        if re.fullmatch(r"[0-9A-F]{8}", part):
            return "[0-9A-F]{8}"
        return "-?[0-9]+" if re.fullmatch(r"-?[0-9]+", part) else re.escape(part)

    def line_pattern(line):
        return " *" + "".join(token(part) for part in re.split(r"(\b[0-9A-F]{8}\b|-?[0-9]+)", line))

    return re.compile("^" + "\n".join(line_pattern(line) for line in lines) + "$", re.M)


@tools.needs(tools.not_on_windows("installing is tested on the Linux builds"))
@unittest.skipIf(CMAKE is None, f"{harness.BIN_DIR} is not a CMake binary directory")
class CMakeInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="pellarn-install-")
        cls.prefix = Path(cls._tmp.name) / "prefix"
        folder = install_folder(Path(cls._tmp.name) / "install")
        installed = subprocess.run(
            [CMAKE, "--install", str(folder), "--prefix", str(cls.prefix), "--strip"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
        if installed.returncode != 0:
            cls._tmp.cleanup()
            said = installed.stdout.decode(errors="replace")
            raise AssertionError(f"cmake --install failed:\n{said}")
        cls.compressed_page = cls.prefix / "share" / "man" / "man1" / "pellarn.1.gz"
        # groff reads no compressed page: it renders the page unpacked.
        cls.page = Path(cls._tmp.name) / "pellarn.1"
        cls.page.write_bytes(gzip.decompress(cls.compressed_page.read_bytes()))

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def test_the_binary_directorys_manifest_stays_as_the_last_install_left_it(self):
        self.assertEqual(MANIFESTS, manifests())

    def installed_run(self, build, args):
        with tempfile.TemporaryDirectory(prefix="pellarn-installed-run-") as cwd:
            completed = subprocess.run(
                [*harness.RUNNER, str(self.prefix / "bin" / f"pellarn-{build}"), *args],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                cwd=cwd, timeout=120, check=False)
            written = {p.name: p.read_bytes() for p in Path(cwd).iterdir()}
        return completed, written

    def test_installs_exactly_the_programs_their_manual_page_and_links_and_the_documents(self):
        tree = installed_tree(self.prefix)
        self.assertEqual(INSTALLED_FILES, sorted(tree))
        for build in BUILDS:
            installed = self.prefix / "bin" / f"pellarn-{build}"
            self.assertTrue(os.access(installed, os.X_OK), build)
            # --strip took the symbol table out: the built program keeps it.
            self.assertLess(installed.stat().st_size, harness.program(build).stat().st_size, build)
            self.assertEqual("pellarn.1.gz", tree[f"share/man/man1/pellarn-{build}.1.gz"])
        self.assertEqual((SOURCE_DIR / "docs" / "pellarn.1").read_bytes(), self.page.read_bytes())

    def test_compressed_files_are_gzip_9n(self):
        # The gzip header: no file name (flags 0), no time stamp (0), and the
        # mark of the slowest, best compression (extra flags 2).
        for name in ("share/man/man1/pellarn.1.gz", "share/doc/pellarn/changelog.gz"):
            with self.subTest(name=name):
                header = (self.prefix / name).read_bytes()[:10]
                self.assertEqual(b"\x1f\x8b\x08", header[:3])
                self.assertEqual((0, 0, 2),
                                 (header[3], int.from_bytes(header[4:8], "little"), header[8]))

    def test_copyright_file_is_machine_readable(self):
        copyright_file = self.prefix / "share/doc/pellarn/copyright"
        header, *paragraphs = control_paragraphs(copyright_file.read_text())
        self.assertEqual(DEP5_FORMAT, header.get("Format"))
        self.assertEqual("pellarn", header.get("Upstream-Name"))
        files = [paragraph for paragraph in paragraphs if "Files" in paragraph]
        self.assertIn("*", [paragraph["Files"] for paragraph in files])
        for paragraph in files:
            self.assertTrue(paragraph.get("Copyright"), paragraph)
            # A licence named in one line has its text in that field or in
            # a stand-alone License paragraph.
            name, _, text = paragraph.get("License", "").partition("\n")
            self.assertTrue(name, paragraph)
            self.assertTrue(text or any(other.get("License", "").startswith(name + "\n")
                                        for other in paragraphs), paragraph)

    def test_each_installed_program_sieves_as_its_own_build(self):
        for build in BUILDS:
            with self.subTest(build=build):
                completed, written = self.installed_run(build, ["x.txt", "1000"])
                self.assertEqual(0, completed.returncode, completed.stdout)
                self.assertEqual(b"", completed.stderr)
                self.assertTrue(completed.stdout.startswith(oracle.banner(build, 1000)),
                                completed.stdout[:80])
                self.assertEqual({"x.txt": oracle.prime_file_bytes(1000)}, written)

    def test_each_installed_program_refuses_a_limit_one_above_its_largest(self):
        for build, max_limit in pellarn_builds.MAX_LIMITS.items():
            with self.subTest(build=build):
                completed, written = self.installed_run(build, ["x.txt", str(max_limit + 1)])
                self.assertEqual(1, completed.returncode)
                self.assertEqual(oracle.REFUSAL + oracle.CRLF, completed.stdout)
                self.assertEqual({}, written)

    @tools.needs(GROFF)
    def test_manual_page_renders_without_a_warning_at_any_width(self):
        for width in (60, 80, 132):
            with self.subTest(width=width):
                returncode, text, warnings = groff_text(self.page, width)
                self.assertEqual(0, returncode)
                self.assertEqual("", warnings)
                self.assertIn("PELLARN(1)", text)

    @tools.needs(MAN)
    def test_man_renders_the_installed_page_without_a_warning_in_any_locale(self):
        # A UTF-8 locale renders the Japanese texts; the C locale renders on
        # a device without them and must not warn about each glyph.
        for locale in ("C.UTF-8", "C"):
            with self.subTest(locale=locale):
                env = {**MAN_ENV, "LC_ALL": locale}
                rendered = subprocess.run([MAN.path, "--warnings", "-l", str(self.compressed_page)],
                                          env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          check=False)
                self.assertEqual(0, rendered.returncode, rendered.stderr)
                self.assertEqual(b"", rendered.stderr)
                self.assertIn(b"luit -encoding SJIS -- pellarn-1", rendered.stdout)
                self.assertIn(b"iconv -f CP932 -t UTF-8", rendered.stdout)

    @tools.needs(GROFF)
    def test_manual_page_shows_the_programs_own_texts(self):
        _, text, _ = groff_text(self.page)
        for program_text in (oracle.TITLE, oracle.USAGE, oracle.FILE_NAME_PROMPT,
                             oracle.LIMIT_PROMPT, oracle.REFUSAL,
                             *pellarn_builds.SUBTITLES.values()):
            with self.subTest(text=program_text.decode("cp932")):
                self.assertIn(program_text.decode("cp932"), text)
        for name in (*pellarn_builds.CHECKPOINT_NAMES, oracle.DEBUG_FILE_NAME):
            self.assertIn(name, text)

    @tools.needs(GROFF)
    def test_manual_page_examples_have_the_form_of_real_runs(self):
        _, text, _ = groff_text(self.page)

        completed, _ = self.installed_run(1, ["primes.txt", "1000"])
        self.assertEqual(0, completed.returncode)
        whole_run = completed.stdout.decode("cp932").split("\r\n")[:-1]
        self.assertGreaterEqual(len(whole_run), 13)
        self.assertRegex(text, shape(*whole_run))

        completed, _ = self.installed_run(1, ["-d", "1000"])
        self.assertEqual(0, completed.returncode)
        line_count = [line for line in completed.stdout.decode("cp932").split("\r\n")
                      if "Line Count" in line]
        self.assertEqual(1, len(line_count))
        self.assertRegex(text, shape(*line_count))

        completed, _ = self.installed_run(1, ["no-such-directory/x.txt", "1000"])
        self.assertEqual(1, completed.returncode)
        failure = completed.stdout.decode("cp932").split("\r\n")[-2]
        self.assertRegex(text, shape(*failure.split("\n")))


@tools.needs(tools.not_on_windows("the Debian package is built for the Linux programs"))
@unittest.skipIf(CMAKE is None, f"{harness.BIN_DIR} is not a CMake binary directory")
@tools.needs(DPKG_DEB)
class DebianPackage(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="pellarn-deb-install-")
        self.addCleanup(folder.cleanup)
        # The one project cpack installs: its binary directory, name, component and subdirectory.
        config = (harness.BIN_DIR / "CPackConfig.cmake").read_text()
        projects = re.search(r'^set\(CPACK_INSTALL_CMAKE_PROJECTS "(.*)"\)$', config, re.M)[1]
        directory, *project = projects.split(";")
        self.assertEqual((cache_value(harness.BIN_DIR, "CMAKE_CACHEFILE_DIR"), 3),
                         (directory, len(project)))
        self.projects = ";".join([str(install_folder(folder.name)), *project])

    def pack(self, work, env=None):
        """The .deb that cpack makes of the binary directory, in work."""
        packed = subprocess.run(
            [str(Path(CMAKE).with_name("cpack")), "-G", "DEB", "-B", str(work),
             "--config", str(harness.BIN_DIR / "CPackConfig.cmake"),
             "-D", f"CPACK_INSTALL_CMAKE_PROJECTS={self.projects}"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, check=False)
        self.assertEqual(MANIFESTS, manifests(), "cpack changed the binary directory's manifest")
        debs = list(Path(work).glob("*.deb"))
        self.assertEqual((0, 1), (packed.returncode, len(debs)),
                         packed.stdout.decode(errors="replace"))
        return debs[0]

    def test_package_installs_what_cmake_installs_under_usr(self):
        with tempfile.TemporaryDirectory(prefix="pellarn-deb-") as work:
            deb = self.pack(work)
            root = Path(work) / "root"
            subprocess.run([DPKG_DEB.path, "-x", str(deb), str(root)], check=True)
            tree = installed_tree(root)
            page = gzip.decompress((root / "usr/share/man/man1/pellarn.1.gz").read_bytes())
        self.assertEqual([f"usr/{name}" for name in INSTALLED_FILES], sorted(tree))
        for build in BUILDS:
            self.assertEqual("pellarn.1.gz", tree[f"usr/share/man/man1/pellarn-{build}.1.gz"])
        self.assertEqual((SOURCE_DIR / "docs" / "pellarn.1").read_bytes(), page)

    @unittest.skipIf(GIT is None, "git is not installed")
    def test_package_takes_every_time_from_the_last_commit_and_packs_the_same_bytes_later(self):
        commit_time = subprocess.run([GIT, "-C", str(SOURCE_DIR), "log", "-1", "--format=%ct"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
        top_level = subprocess.run([GIT, "-C", str(SOURCE_DIR), "rev-parse", "--show-toplevel"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
        top = Path(top_level.stdout.decode().strip()).resolve()
        if commit_time.returncode != 0 or top != SOURCE_DIR:
            self.skipTest(f"{SOURCE_DIR} is not a git checkout")
        epoch = int(commit_time.stdout)
        env = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
        with tempfile.TemporaryDirectory(prefix="pellarn-deb-") as first, \
                tempfile.TemporaryDirectory(prefix="pellarn-deb-") as second:
            deb = self.pack(first, env)
            # A second later, so that a time stamp taken from the clock differs.
            time.sleep(1.1)
            again = self.pack(second, env)
            self.assertEqual(deb.read_bytes(), again.read_bytes())
            members = self.ar_member_times(deb.read_bytes())
            self.assertEqual(["debian-binary", "control.tar.gz", "data.tar.gz"], list(members))
            self.assertEqual({epoch}, set(members.values()))
            for option in ("--ctrl-tarfile", "--fsys-tarfile"):
                with self.subTest(tar=option):
                    tar = subprocess.run([DPKG_DEB.path, option, str(deb)], stdout=subprocess.PIPE,
                                         check=True).stdout
                    with tarfile.open(fileobj=io.BytesIO(tar)) as archive:
                        times = {entry.name: entry.mtime for entry in archive.getmembers()}
                    self.assertTrue(times)
                    self.assertEqual({epoch}, set(times.values()), times)

    @staticmethod
    def ar_member_times(data):
        """The members of an ar archive with their time stamps, in order."""
        members, offset = {}, 8
        while offset < len(data):
            header = data[offset:offset + 60]
            size = int(header[48:58])
            members[header[:16].decode().strip().rstrip("/")] = int(header[16:28])
            offset += 60 + size + size % 2
        return members


if __name__ == "__main__":
    unittest.main()
