#include "host/cli/WavFile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

int BytesPerSample(bool pcm16) { return pcm16 ? 2 : 4; }

// Every WAV of ours is opened here, so a probe sees the very header the file gets.
SNDFILE* OpenWav(WavSink& sink, int rate, bool pcm16) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | (pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
    SNDFILE* file = sf_open_virtual(WavSink::Io(), SFM_WRITE, &info, &sink);
    if (!file) return nullptr;
    if (pcm16) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // A float file would carry a PEAK chunk with the time of writing, so two
    // renders of the same pattern would differ; the summary line gives the peak.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return file;
}

// The header libsndfile writes for a file of `frames` samples: the file is
// written sparsely, one sample at the end, and only the header is kept.
bool ProbeHeader(int rate, bool pcm16, int64_t frames, std::string& header) {
    WavSink probe;
    probe.Kind = WavSink::Mode::Probe;
    SNDFILE* file = OpenWav(probe, rate, pcm16);
    if (!file) return false;
    bool ok = true;
    if (frames > 0) {
        const float zero = 0;
        ok = sf_seek(file, frames - 1, SEEK_SET) == frames - 1 && sf_writef_float(file, &zero, 1) == 1;
    }
    ok = sf_close(file) == 0 && ok;
    const int64_t start = probe.Length - frames * BytesPerSample(pcm16);
    if (!ok || start <= 0 || start > int64_t(probe.Kept.size())) return false;
    header = probe.Kept.substr(0, size_t(start));
    return true;
}

} // namespace

WavFile::~WavFile() { Discard(); }

bool WavFile::Create(const OutputPath& out, int rate, bool pcm16, int64_t frames, std::string& error) {
    Discard();
    out_ = out;
    rate_ = rate;
    pcm16_ = pcm16;
    frames_ = frames;
    sink_ = WavSink();
    if (!(out.Stdout ? CreateStream(error) : CreateFile(error))) {
        Discard();
        return false;
    }
    file_ = OpenWav(sink_, rate, pcm16);
    if (!file_) {
        error = sink_.Errno ? CannotWrite(out_, sink_.Errno)
                            : out.Name() + ": cannot write WAV (" + sf_strerror(nullptr) + ")";
        Discard();
        return false;
    }
    return true;
}

bool WavFile::CreateStream(std::string& error) {
    sink_.Kind = WavSink::Mode::Stream;
    sink_.Fd = STDOUT_FILENO;
    if (!ProbeHeader(rate_, pcm16_, frames_, sink_.Header)) {
        error = "standard output: cannot lay out the WAV header";
        return false;
    }
    return true;
}

bool WavFile::CreateFile(std::string& error) {
    struct stat st;
    if (stat(out_.Target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // Checked before the work began; something put it there since.
        error = out_.Name() + (S_ISDIR(st.st_mode) ? ": is a directory" : ": not a regular file");
        return false;
    }
    if (!pending_.Create(out_, error)) return false;
    sink_.Kind = WavSink::Mode::File;
    sink_.Fd = pending_.Fd();
    return true;
}

bool WavFile::Write(const float* samples, long count, std::string& error) {
    if (!file_) {
        error = out_.Name() + ": not open";
        return false;
    }
    if (sf_writef_float(file_, samples, count) != count) {
        error =
            sink_.Errno ? CannotWrite(out_, sink_.Errno) : out_.Name() + ": cannot write (" + sf_strerror(file_) + ")";
        return false;
    }
    return true;
}

bool WavFile::Commit(std::string& error) {
    if (!file_) {
        error = out_.Name() + ": not open";
        return false;
    }
    int closed = sf_close(file_);
    file_ = nullptr;
    if (sink_.Errno) {
        error = CannotWrite(out_, sink_.Errno);
        closed = -1;
    } else if (closed != 0) {
        error = out_.Name() + ": cannot write (" + sf_error_number(closed) + ")";
    }
    bool ok = closed == 0 && (out_.Stdout ? CommitStream(error) : CommitFile(error));
    Discard();
    return ok;
}

bool WavFile::CommitStream(std::string& error) {
    if (!sink_.Flush()) {
        error = CannotWrite(out_, sink_.Errno);
        return false;
    }
    // libsndfile's own final header must be the one that went out first.
    const int64_t expected = int64_t(sink_.Header.size()) + frames_ * BytesPerSample(pcm16_);
    if (sink_.Kept != sink_.Header || sink_.Emitted != expected) {
        error = "standard output: the WAV stream does not match its header";
        return false;
    }
    return true;
}

bool WavFile::CommitFile(std::string& error) {
    sink_.Fd = -1;
    return pending_.Commit(error);
}

void WavFile::Discard() {
    if (file_) sf_close(file_);
    file_ = nullptr;
    sink_.Fd = -1;
    pending_.Discard();
}

} // namespace cli
