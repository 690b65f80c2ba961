// Where lumo's output files go and what reaches them: paths refused before
// any work (folders, types, names too long for the temporary file, the run's
// own inputs, patch files among them), links followed and permission bits
// kept, standard output as a WAV stream, a full disk, and samples that are
// not numbers.
#include "host/cli/OutputPath.h"
#include "host/cli/PendingFile.h"
#include "host/cli/WavFile.h"
#include "tests/support/Run.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Lumo() and the longer shell commands put this path between single quotes, so the path itself
// must not contain one.
const std::string kLumo = support::LumoPath();
// A fixture loaded with --machine. The last test relies on its answers to single notes: C-4 gives
// NaN, D-4 +Inf and E-4 -Inf, while F-4 and G-4 give ordinary samples.
const std::string kNanMachine = std::string(LUMO_BUILD_DIR) + "/fixtures/nan_machine.so";

// Two rows at 120 bpm, four rows a beat, 48 kHz: the second row starts on sample 6000.
std::string BrokenAtRowOne(const char* note) {
    // A beat lasts 60 / 120 = 0.5 s, a row a quarter of that, 0.125 s, and 0.125 * 48000 = 6000.
    // The expected messages spell out both numbers, so a change to any of the three settings must
    // be carried over there. F-4 fills row zero with good samples first.
    return std::string("tempo 120\nrows-per-beat 4\nrate 48000\nF-4\n") + note + "\n";
}

using Outcome = support::RunResult;

// Gives each test its own scratch folder. Tests that call the checker directly pass names through
// Path(), while those that run lumo use bare names, because the command starts inside that folder
// and its messages repeat the name as it was given.
class OutputFiles : public ::testing::Test {
protected:
    // Before the scratch folder goes with everything in it.
    void TearDown() override {
        // mounted_ is set only after a mount has succeeded, so the other tests skip this.
        // MNT_DETACH takes the mount out of the tree at once even if something in it is still
        // open, where a plain unmount would fail as busy.
        if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    }

    std::string Path(const std::string& name) const { return scratch_.Path(name); }
    void Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
        int fd = open(Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        // open() applies the mode only to a new file, and less the umask. Setting it again gives
        // the exact bits the tests compare, such as 0666 under a umask of 022. Coming after the
        // write, it also lets a 0444 file be filled.
        fchmod(fd, mode);
        close(fd);
    }
    std::string Read(const std::string& name) const { return scratch_.Read(name); }
    // Every name in `sub` (the scratch folder itself by default), dot files included.
    std::vector<std::string> Entries(const std::string& sub = "") const {
        // A folder that cannot be opened yields an empty list, just as an empty one does. Dot
        // files matter because the temporary file's name begins with a dot, so an exact comparison
        // also shows that none was left behind.
        std::vector<std::string> names;
        if (DIR* d = opendir(sub.empty() ? dir_.c_str() : Path(sub).c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
            closedir(d);
        }
        // readdir() promises no order; sorting lets the tests compare against a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // lumo ARGS in the scratch folder, with no X display, standard output
    // going where `redirect` says (a shell redirection, or away).
    Outcome Lumo(const std::string& args, const std::string& redirect = ">/dev/null") const {
        // Both strings reach the shell as they are, so a caller quotes a path that needs it, and
        // `redirect` can as well be a pipe ("| cat >piped.wav") or include an input ("<song.txt
        // >/dev/null"). Dropping DISPLAY keeps `edit` from opening a window on the machine that
        // runs the tests.
        return support::RunShell("env -u DISPLAY '" + kLumo + "' " + args + " " + redirect, dir_);
    }
    // A tmpfs of `kib` KiB at `sub`; false when this process may not mount.
    bool MountTiny(const std::string& sub, int kib) {
        mkdir(Path(sub).c_str(), 0755);
        std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
        // On failure nothing is recorded for TearDown to unmount, and the caller reads errno for
        // its skip message.
        if (mount("tmpfs", Path(sub).c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
        mounted_ = Path(sub);
        return true;
    }

    support::TempDir scratch_;
    // Initialised from scratch_, so it has to stay declared after it: members are built in the
    // order of declaration.
    const std::string dir_ = scratch_.Dir();
    std::string mounted_;
};

// For paths that must be accepted. A function that returns a value cannot use ASSERT_*, so after a
// refusal the test is marked failed but carries on with whatever `out` holds.
cli::OutputPath Checked(const std::string& given, const std::vector<std::string>& inputs = {}) {
    cli::OutputPath out;
    std::string error;
    EXPECT_TRUE(cli::CheckOutputPath(given, inputs, out, error)) << given << ": " << error;
    return out;
}

// For paths that must be refused. The text returned is the bare message; the command line puts
// "lumo render: " or "lumo edit: " before it and a newline after it.
std::string Refusal(const std::string& given, const std::vector<std::string>& inputs = {}) {
    cli::OutputPath out;
    std::string error;
    EXPECT_FALSE(cli::CheckOutputPath(given, inputs, out, error)) << given;
    return error;
}

} // namespace

// ------------------------------------------------------------ checks before the work

TEST_F(OutputFiles, PathsThatCannotBeWrittenAreRefusedUpFront) {
    Write("afile", "x");
    mkdir(Path("adir").c_str(), 0755);
    // A link to itself: following it never reaches a file, which the system reports as ELOOP, and
    // the message ends in that error's text.
    symlink("loop", Path("loop").c_str());
    // The temporary file is named after the output, with a dot before it and ".part-" and more
    // after it. Those seven bytes alone bring the longest usable name down to 248 or less,
    // although the folder itself would take 255.
    const size_t longest = 255 - cli::kTemporaryExtra; // on this file system (tmpfs or ext4: 255)
    // One name exactly at the limit, one a byte past it, and one that the folder would accept as a
    // final name but that leaves no room for the suffix.
    const std::string fits(longest, 'n'), over(longest + 1, 'n'), full(255, 'n');
    // The same folder appears twice on purpose: "adir/" has no file name after the slash and is
    // refused for that, while "adir" is a name that turns out to be a directory.
    struct Case {
        std::string Given, Error;
    } cases[] = {
        {"", "'': not a file name"},
        {Path("adir/"), Path("adir/") + ": not a file name"},
        {Path("missing/out.wav"), Path("missing/out.wav") + ": the folder " + Path("missing") + " does not exist"},
        {Path("afile/out.wav"), Path("afile/out.wav") + ": " + Path("afile") + " is not a folder"},
        {Path("adir"), Path("adir") + ": is a directory"},
        {"/dev/null", "/dev/null: not a regular file"},
        {Path("loop"), Path("loop") + ": Too many levels of symbolic links"},
        {Path(over), Path(over) + ": the name is too long (" + std::to_string(longest + 1) + " bytes; at most " +
                         std::to_string(longest) + " here, for the temporary file's suffix)"},
        {Path(full), Path(full) + ": the name is too long (255 bytes; at most " + std::to_string(longest) +
                         " here, for the temporary file's suffix)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Refusal(c.Given), c.Error) << c.Given;

    cli::OutputPath out = Checked(Path(fits));
    EXPECT_EQ(out.Target, Path(fits));
    EXPECT_EQ(out.Dir, dir_);
    // Only the fixed front part can be compared here. The temporary file sits in the target's own
    // folder, which lets a rename put it in place within one file system.
    EXPECT_EQ(out.TemporaryPrefix(), dir_ + "/." + fits + ".part-");
    // A bare name has no folder part, so the current folder stands in for it.
    EXPECT_EQ(Checked("plain.wav").Dir, ".");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"adir", "afile", "loop"})) << "checking creates nothing";
}

// Files the check itself must not let a run replace: the DSP helper library
// this run has loaded (every later run would fail), and a read-only file,
// which only --force replaces (keeping its bits).
TEST_F(OutputFiles, TheDspLibraryAndReadOnlyFilesAreRefused) {
    const std::string dsp = std::string(LUMO_BUILD_DIR) + "/libpeltadsp.so";
    // The link has a harmless name, so the refusal has to come from the file it leads to; the
    // message names both.
    ASSERT_EQ(symlink(dsp.c_str(), Path("dsp.wav").c_str()), 0);
    EXPECT_EQ(Refusal(Path("dsp.wav")),
              Path("dsp.wav") + " (a link to " + dsp + "): would overwrite the DSP helper library " + dsp);
    Write("song.txt", "C-4\n");
    Write("ro.wav", "old take", 0444);
    // rename() needs write permission on the folder, not on the file it replaces, so a read-only
    // take would be lost without a check of its own.
    Outcome r = Lumo("render song.txt -o ro.wav");
    // Exit status 2 means refused before the work began. A render that starts and then fails gives
    // 1, and one that succeeds gives 0.
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err, "lumo render: ro.wav: the file is read-only (--force replaces it)\n");
    EXPECT_EQ(Read("ro.wav"), "old take");
    r = Lumo("render song.txt -o ro.wav --force");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(Read("ro.wav"), "old take");
    struct stat st;
    ASSERT_EQ(stat(Path("ro.wav").c_str(), &st), 0);
    // The mask drops the file type and leaves the permission bits. They are still 0444 although
    // the contents are new.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// Another user's file in a sticky folder (as in /tmp): rename() could not
// replace it, so it is refused up front rather than after the whole render.
TEST_F(OutputFiles, AnotherUsersFileInAStickyFolderIsRefusedUpFront) {
    if (geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    mkdir(Path("sticky").c_str(), 01777);
    // mkdir() cuts its mode by the umask: under 022, 01777 would become 01755. The other user
    // could then not write in the folder at all, and the sticky bit would not be what decides.
    chmod(Path("sticky").c_str(), 01777);
    // The other user has to enter the scratch folder and read song.txt there.
    chmod(dir_.c_str(), 0755);
    // Mode 0666 lets anyone write to the file, which leaves the sticky bit as the only obstacle to
    // replacing it.
    Write("sticky/take.wav", "root's take", 0666);
    Write("song.txt", "C-4\n");
    // Built by hand because setpriv has to come before the rest of the command, where Lumo() has
    // no place for it. Clearing the groups keeps root's supplementary groups from going along with
    // the new user.
    Outcome r = support::RunShell("setpriv --reuid=65534 --regid=65534 --clear-groups env -u DISPLAY '" + kLumo +
                                      "' render song.txt -o sticky/take.wav",
                                  dir_);
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_EQ(r.Err, "lumo render: sticky/take.wav: another user's file in a folder with the sticky bit; it cannot be "
                     "replaced\n");
    EXPECT_EQ(Read("sticky/take.wav"), "root's take");
}

TEST_F(OutputFiles, AnInputOfTheRunIsNeverAnOutput) {
    Write("song.txt", "C-4\n");
    mkdir(Path("sub").c_str(), 0755);
    // A hard link is the same file under a second name, with nothing in its path to give that
    // away; only the file's identity can.
    ASSERT_EQ(link(Path("song.txt").c_str(), Path("hard.wav").c_str()), 0);
    // The text of a relative link counts from the folder the link is in, hence "sub/../song.txt"
    // in the expected message.
    ASSERT_EQ(symlink("../song.txt", Path("sub/soft.wav").c_str()), 0);
    // other.so does not exist. An input that is missing must not get in the way of a good output,
    // as the new.wav check below shows.
    const std::vector<std::string> inputs = {"", Path("song.txt"), Path("other.so")};
    struct Case {
        std::string Given, Error;
    } cases[] = {
        {Path("song.txt"), Path("song.txt") + ": would overwrite the input " + Path("song.txt")},
        {Path("sub/../song.txt"), Path("sub/../song.txt") + ": would overwrite the input " + Path("song.txt")},
        {Path("hard.wav"), Path("hard.wav") + ": would overwrite the input " + Path("song.txt")},
        {Path("sub/soft.wav"), Path("sub/soft.wav") + " (a link to " + Path("sub/../song.txt") +
                                   "): would overwrite the input " + Path("song.txt")},
    };
    for (const Case& c : cases) EXPECT_EQ(Refusal(c.Given, inputs), c.Error) << c.Given;

    // Standard input counts as the file it reads.
    int saved = dup(STDIN_FILENO);
    int fd = open(Path("song.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // "-" among the inputs stands for descriptor 0, so song.txt has to be there during the call.
    // hard.wav is the same file, and the refusal names standard input because no path was given
    // for it.
    dup2(fd, STDIN_FILENO);
    close(fd);
    std::string viaStdin = Refusal(Path("hard.wav"), {"-"});
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_EQ(viaStdin, Path("hard.wav") + ": would overwrite standard input");

    EXPECT_EQ(Checked(Path("new.wav"), inputs).Target, Path("new.wav"));
    EXPECT_EQ(Read("song.txt"), "C-4\n");
}

TEST_F(OutputFiles, LinksLeadToTheFileWritten) {
    mkdir(Path("sub").c_str(), 0755);
    mkdir(Path("real").c_str(), 0755);
    symlink("../real/take.wav", Path("sub/a.wav").c_str()); // dangling: the file is still to be made
    symlink("a.wav", Path("sub/b.wav").c_str());            // a link to a link
    symlink(Path("real").c_str(), Path("sub/dir").c_str());
    cli::OutputPath b = Checked(Path("sub/b.wav"));
    // b.wav leads to sub/a.wav, whose text ../real/take.wav is joined to the folder sub. The ".."
    // stays in the result and is not folded away.
    EXPECT_EQ(b.Target, Path("sub/../real/take.wav"));
    // The folder is that of the final file and not of the link, so the temporary file is made next
    // to what it will replace.
    EXPECT_EQ(b.Dir, Path("sub/../real"));
    EXPECT_EQ(b.Base, "take.wav");
    // Links are followed for the last part of the path only; a linked folder earlier in it stays
    // as it was written.
    EXPECT_EQ(Checked(Path("sub/dir/x.wav")).Dir, Path("sub/dir")) << "a linked folder is a folder";
    EXPECT_EQ(Refusal(Path("sub/dir")), Path("sub/dir") + " (a link to " + Path("real") + "): is a directory");
    EXPECT_TRUE(Checked("-").Stdout);
}

TEST_F(OutputFiles, StandardOutputOnATerminalIsRefused) {
    // A pseudo-terminal gives the check a real terminal even when the tests run without one.
    // grantpt() and unlockpt() have to come before its other end is opened, and O_NOCTTY keeps it
    // from becoming the controlling terminal of this process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    int saved = dup(STDOUT_FILENO);
    dup2(terminal, STDOUT_FILENO);
    std::string error = Refusal("-");
    // Standard output is put back before the comparison, so that a failure is reported where the
    // test run can show it.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(terminal);
    close(master);
    EXPECT_EQ(error, "-o -: standard output is a terminal; redirect it to a file or a pipe");
}

// ------------------------------------------------------------ what the WAV writer does

namespace {

// The same samples written to `out` (`frames` of them, in uneven pieces).
bool WriteRamp(const cli::OutputPath& out, bool pcm16, int64_t frames, int64_t announced, std::string& error) {
    // Create, Write and Commit have to follow in this order, and each fills `error` when it fails.
    // `announced` is the frame count promised to Create; keeping it apart from `frames` lets a
    // test break that promise.
    cli::WavFile wav;
    if (!wav.Create(out, 44100, pcm16, announced, error)) return false;
    std::vector<float> s(size_t(std::max<int64_t>(frames, 1)));
    // Runs from -100 / 64 = -1.5625 to 99 / 64 = 1.546875 and repeats every 200 samples. The
    // remainder is cast to int before the subtraction, since an unsigned one would wrap around
    // below 100.
    for (size_t i = 0; i < s.size(); ++i) s[i] = float(int(i % 200) - 100) / 64.0f; // beyond full scale too
    for (int64_t done = 0; done < frames;) {
        // 5000 frames go out as six pieces of 777 and a last one of 338, so no piece boundary
        // falls on a round number. With no frames the loop does not run and only Create and Commit
        // are called.
        long n = long(std::min<int64_t>(frames - done, 777));
        if (!wav.Write(s.data() + done, n, error)) return false;
        done += n;
    }
    return wav.Commit(error);
}

} // namespace

TEST_F(OutputFiles, StandardOutputGetsTheFilesBytes) {
    for (bool pcm16 : {false, true}) {
        for (int64_t frames : {0, 1, 5000}) {
            SCOPED_TRACE(std::string(pcm16 ? "pcm16 " : "float ") + std::to_string(frames));
            std::string error;
            ASSERT_TRUE(WriteRamp(Checked(Path("file.wav")), pcm16, frames, frames, error)) << error;
            // Standard output is a pipe in real use; a file here, which the writer never seeks.
            int saved = dup(STDOUT_FILENO);
            int fd = open(Path("stream.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            dup2(fd, STDOUT_FILENO);
            close(fd);
            // The result is kept until standard output is back. An ASSERT here would leave the
            // test at once, with the descriptor still pointing at the file.
            bool ok = WriteRamp(Checked("-"), pcm16, frames, frames, error);
            dup2(saved, STDOUT_FILENO);
            close(saved);
            ASSERT_TRUE(ok) << error;
            const std::string file = Read("file.wav"), stream = Read("stream.wav");
            EXPECT_EQ(stream.size(), file.size());
            // Compared inside EXPECT_TRUE so that a mismatch does not print two whole WAV files;
            // the sizes above are compared as numbers.
            EXPECT_TRUE(stream == file) << "the stream differs from the file";
            SF_INFO info{};
            // libsndfile reads the header independently of the writer, so the two outputs cannot
            // simply share the same mistake. This covers the stream with no frames too.
            SNDFILE* f = sf_open(Path("stream.wav").c_str(), SFM_READ, &info);
            ASSERT_NE(f, nullptr);
            sf_close(f);
            EXPECT_EQ(info.frames, frames);
        }
    }
    // A render that stops short of what the header announced is caught.
    int saved = dup(STDOUT_FILENO);
    int fd = open(Path("short.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    std::string error;
    // One frame fewer than announced. A header already sent down a stream cannot be corrected
    // afterwards, so Commit has to fail.
    bool ok = WriteRamp(Checked("-"), false, 999, 1000, error);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "standard output: the WAV stream does not match its header");
}

TEST_F(OutputFiles, ReplacingKeepsLinksAndPermissionBits) {
    mkdir(Path("real").c_str(), 0755);
    Write("real/take.wav", "old take", 0600);
    symlink("real/take.wav", Path("link.wav").c_str());
    std::string error;
    ASSERT_TRUE(WriteRamp(Checked(Path("link.wav")), false, 100, 100, error)) << error;
    struct stat st;
    // lstat() looks at the link itself and the stat() below at the file behind it; the test needs
    // both, as a rename onto link.wav would have replaced the link with a plain file.
    ASSERT_EQ(lstat(Path("link.wav").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    ASSERT_EQ(stat(Path("real/take.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Read("real/take.wav").substr(0, 4), "RIFF");
    EXPECT_EQ(Entries("real"), (std::vector<std::string>{"take.wav"}));

    // A new file gets what the umask leaves of 0666.
    for (mode_t mask : {mode_t(022), mode_t(077)}) {
        // The umask belongs to the whole process, so it is restored before any assertion can end
        // the test.
        mode_t old = umask(mask);
        bool ok = WriteRamp(Checked(Path("new.wav")), true, 10, 10, error);
        umask(old);
        ASSERT_TRUE(ok) << error;
        ASSERT_EQ(stat(Path("new.wav").c_str(), &st), 0);
        // 0666 without 022 is 0644, and without 077 it is 0600.
        EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
        // Without this the second round would replace an existing file and keep its 0644 from the
        // first.
        unlink(Path("new.wav").c_str());
    }
}

// ------------------------------------------------------------ the command line

TEST_F(OutputFiles, RenderRefusesToOverwriteItsInputs) {
    const std::string song = "tempo 120\nC-4 E-4\n";
    Write("song.txt", song);
    link(Path("song.txt").c_str(), Path("hard.wav").c_str());
    symlink("song.txt", Path("soft.wav").c_str());
    // A copy, so that a run which did overwrite its machine would not destroy the fixture other
    // tests load.
    std::system(("cp '" + kNanMachine + "' '" + Path("m.so") + "'").c_str());
    const std::string libBytes = Read("m.so");
    // The case with -o - appends with ">>" because the shell would empty song.txt on ">" before
    // lumo even starts.
    struct Case {
        const char* Args;
        const char* Redirect;
        const char* Error;
    } cases[] = {
        {"render song.txt -o song.txt", ">/dev/null", "lumo render: song.txt: would overwrite the input song.txt\n"},
        {"render song.txt -o ./song.txt", ">/dev/null",
         "lumo render: ./song.txt: would overwrite the input song.txt\n"},
        {"render song.txt -o hard.wav", ">/dev/null", "lumo render: hard.wav: would overwrite the input song.txt\n"},
        {"render song.txt -o soft.wav", ">/dev/null",
         "lumo render: soft.wav (a link to song.txt): would overwrite the input song.txt\n"},
        {"render - -o hard.wav", "<song.txt >/dev/null", "lumo render: hard.wav: would overwrite standard input\n"},
        {"render song.txt -o -", ">>song.txt",
         "lumo render: -o -: standard output is the input song.txt; the WAV would land inside it\n"},
        {"render song.txt --machine m.so -o m.so", ">/dev/null", "lumo render: m.so: would overwrite the input m.so\n"},
    };
    for (const Case& c : cases) {
        Outcome r = Lumo(c.Args, c.Redirect);
        EXPECT_EQ(r.Status, 2) << c.Args;
        EXPECT_EQ(r.Err, c.Error) << c.Args;
    }
    EXPECT_TRUE(Read("song.txt") == song) << "the pattern was replaced";
    EXPECT_TRUE(Read("m.so") == libBytes) << "the machine library was replaced";
    EXPECT_EQ(Entries(), (std::vector<std::string>{"hard.wav", "m.so", "soft.wav", "song.txt"}));
}

TEST_F(OutputFiles, PatchFilesCountAsInputsAndOutputs) {
    std::system(("cp '" LUMO_SOURCE_DIR "/patches/lead.txt' '" + Path("p.txt") + "'").c_str());
    const std::string patch = Read("p.txt");
    // Had the copy failed, the comparison at the end would match one empty string with another.
    ASSERT_FALSE(patch.empty());
    Write("song.txt", "C-4\n");
    // --patch names an input and --save-patch an output, so each is checked against the song and
    // against the other. In the same.wav cases neither file exists yet, so there is no file
    // identity to compare, and the two spellings must still be recognised as one place.
    struct Case {
        const char* Args;
        const char* Error;
    } cases[] = {
        {"render song.txt --patch p.txt -o p.txt", "lumo render: p.txt: would overwrite the input p.txt\n"},
        {"edit song.txt --patch p.txt -o p.txt", "lumo edit: p.txt: would overwrite the input p.txt\n"},
        {"edit --patch p.txt --save-patch p.txt", "lumo edit: p.txt: would overwrite the input p.txt\n"},
        {"edit song.txt --save-patch song.txt -o x.wav", "lumo edit: song.txt: would overwrite the input song.txt\n"},
        {"edit -o same.wav --save-patch same.wav",
         "lumo edit: -o same.wav and --save-patch same.wav are the same file\n"},
        {"edit -o same.wav --save-patch ./same.wav",
         "lumo edit: -o same.wav and --save-patch ./same.wav are the same file\n"},
        {"edit --save-patch missing/p.txt", "lumo edit: missing/p.txt: the folder missing does not exist\n"},
    };
    for (const Case& c : cases) {
        Outcome r = Lumo(c.Args);
        EXPECT_EQ(r.Status, 2) << c.Args;
        EXPECT_EQ(r.Err, c.Error) << c.Args;
    }
    EXPECT_EQ(Read("p.txt"), patch);
    EXPECT_EQ(Read("song.txt"), "C-4\n");
    // Nor did the valid half of a refused pair, such as x.wav, leave a file behind.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"p.txt", "song.txt"}));
}

// The dialog needs an X display, and there is none: a refusal that comes
// before the window would open is exit 2 with its own message, never the
// complaint about the display.
TEST_F(OutputFiles, EditRefusesItsOutputBeforeAnyWindowOpens) {
    mkdir(Path("adir").c_str(), 0755);
    const std::string tooLong(250, 'x'); // fits the folder, not with the temporary suffix
    struct Case {
        std::string Output, Error;
    } cases[] = {
        {"missing/out.wav", "missing/out.wav: the folder missing does not exist"},
        {"/dev/null", "/dev/null: not a regular file"},
        {"adir", "adir: is a directory"},
        {tooLong, tooLong + ": the name is too long (250 bytes; at most " + std::to_string(255 - cli::kTemporaryExtra) +
                      " here, for the temporary file's suffix)"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"edit", "render"}) {
            SCOPED_TRACE(std::string(command) + " -o " + c.Output.substr(0, 20));
            // No song is named, so the output must be refused before anything else could be
            // complained about; standard error is compared in full.
            Outcome r = Lumo(std::string(command) + " -o " + c.Output);
            EXPECT_EQ(r.Status, 2);
            EXPECT_EQ(r.Err, std::string("lumo ") + command + ": " + c.Error + "\n");
        }
    }
    Outcome r = Lumo("edit --print-patch -o -");
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err, "lumo edit: --print-patch and -o - would both write to standard output\n");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"adir"}));
    EXPECT_EQ(Entries("adir"), (std::vector<std::string>{}));
}

TEST_F(OutputFiles, RenderToStandardOutput) {
    Write("song.txt", "tempo 140\nC-4 E-4 G-4\n... off ...\nA-3 ... C-5\n");
    for (const char* format : {"", " --pcm16"}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(Lumo(std::string("render song.txt -o file.wav") + format).Status, 0);
        // Only standard output goes through the pipe. The messages stay on standard error, where
        // r.Err picks them up.
        Outcome r = Lumo(std::string("render song.txt -o -") + format, "| cat >piped.wav");
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_NE(r.Err.find("lumo render: wrote standard output: "), std::string::npos) << r.Err;
        EXPECT_TRUE(Read("piped.wav") == Read("file.wav")) << "the pipe carries the file's bytes";
    }
    // Standard output by its other name is standard output too.
    Outcome named = Lumo("render song.txt -o /dev/stdout --pcm16", "| cat >named.wav"); // as the last file.wav
    EXPECT_EQ(named.Status, 0) << named.Err;
    EXPECT_TRUE(Read("named.wav") == Read("file.wav"));
    Outcome r = Lumo("render song.txt -o -", ">&-");
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err, "lumo render: -o -: standard output is closed\n");
    // Every write to /dev/full fails as if the disk were full. That shows only once the render is
    // writing, hence status 1, and what a stream has already sent cannot be taken back, hence "cut
    // short" and not "nothing written".
    r = Lumo("render song.txt -o -", ">/dev/full");
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "lumo render: standard output: the disk is full; the stream is cut short\n");
    // A reader that goes away is a write error like any other, not a signal.
    r = support::RunShell(
        "{ '" + kLumo + "' render song.txt --tail 5 -o -; echo $? >status; } | head -c 100 >/dev/null", dir_);
    // head leaves after 100 bytes, and the long tail keeps lumo writing after that. The braces
    // save lumo's own exit status to a file, because the status of a pipeline is normally that of
    // its last command.
    EXPECT_EQ(Read("status"), "1\n");
    EXPECT_EQ(r.Err, "lumo render: standard output: cannot write (Broken pipe); the stream is cut short\n");
}

TEST_F(OutputFiles, RenderOntoAFullDiskSaysSoInOneLine) {
    if (!MountTiny("full", 64)) GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    Write("full/take.wav", "old take");
    Write("song.txt", "C-4 E-4\n");
    // The two-second tail makes the WAV outgrow the 64 KiB. The old take survives because the new
    // one is collected in a temporary file beside it, which must be gone afterwards too.
    Outcome r = Lumo("render song.txt --tail 2 -o full/take.wav");
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "lumo render: full/take.wav: the disk is full; nothing written\n");
    EXPECT_EQ(Read("full/take.wav"), "old take");
    EXPECT_EQ(Entries("full"), (std::vector<std::string>{"take.wav"}));

    // A saved patch (any text file written the same way) says it alike.
    cli::PendingFile text;
    std::string error;
    // Creating the empty temporary file still fits; it is the 128 KiB of text, twice the size of
    // the disk, that fails in CommitText.
    ASSERT_TRUE(text.Create(Checked(Path("full/take.wav")), error)) << error;
    EXPECT_FALSE(cli::CommitText(text, std::string(128 * 1024, 'x'), error));
    EXPECT_EQ(error, Path("full/take.wav") + ": the disk is full; nothing written");
    EXPECT_EQ(Read("full/take.wav"), "old take");
    EXPECT_EQ(Entries("full"), (std::vector<std::string>{"take.wav"}));
}

TEST_F(OutputFiles, SamplesThatAreNotNumbersStopTheRender) {
    struct Case {
        const char* Note;
        const char* What;
    } cases[] = {{"C-4", "NaN"}, {"D-4", "+Inf"}, {"E-4", "-Inf"}};
    // Written once for all six rounds, so each of them must leave it as it was.
    Write("out.wav", "old take");
    for (const Case& c : cases) {
        for (const char* format : {"", " --pcm16"}) {
            SCOPED_TRACE(std::string(c.Note) + format);
            Write("song.txt", BrokenAtRowOne(c.Note));
            // Both formats must give the same message, so the bad sample has to be noticed before
            // 16-bit conversion could turn it into an ordinary number.
            Outcome r = Lumo("render song.txt -o out.wav --machine '" + kNanMachine + "'" + format);
            EXPECT_EQ(r.Status, 1);
            EXPECT_EQ(r.Err, std::string("lumo render: the machine produced ") + c.What +
                                 " at 0.125 s (sample 6000); out.wav not written\n");
            EXPECT_EQ(Read("out.wav"), "old take");
            EXPECT_EQ(Entries(), (std::vector<std::string>{"out.wav", "song.txt"}));
        }
    }
    // The same machine with a plain note renders.
    Write("song.txt", BrokenAtRowOne("G-4"));
    Outcome r = Lumo("render song.txt -o out.wav --machine '" + kNanMachine + "'");
    EXPECT_EQ(r.Status, 0) << r.Err;
    // 20 * log10(0.25) is about -12.04, shown as -12.0. This round shows that the notes above were
    // what stopped the render, not the machine itself.
    EXPECT_NE(r.Err.find("peak 0.250 (-12.0 dBFS)"), std::string::npos) << r.Err;
}
