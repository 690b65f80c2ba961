/*
 * Turns line-based text resources into dialog templates and combo box strings, and maps dialog
 * units to pixel rectangles. Loading locks the resource bytes, a line splitter hands each line
 * that has content to a parser callback, and the callback pulls typed tokens from it in order. The
 * first failure stops the run, and its reason travels back with the line number put in front. Each
 * parser fills a local object and moves it to the caller only on success, so a failed parse leaves
 * its output untouched.
 */
#include "platform/ui/DialogTemplate.h"

#include "platform/ModuleState.h"
#include "platform/Resources.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ui {

namespace {

struct KindName {
    ControlKind Kind;
    const char* Name;
};
// Read in both directions: the parser matches the names exactly, case included, and
// ControlKindName looks up by kind. A new kind needs a row here or templates cannot use it.
constexpr KindName kKinds[] = {
    {ControlKind::PushButton, "PUSHBUTTON"}, {ControlKind::ComboBox, "COMBOBOX"},
    {ControlKind::GroupBox, "GROUPBOX"},     {ControlKind::StaticRect, "STATICRECT"},
    {ControlKind::StaticText, "STATICTEXT"}, {ControlKind::CheckBox, "CHECKBOX"},
};

// Reads one line's tokens: words, numbers and quoted strings.
class Tokens {
public:
    Tokens(const char* begin, const char* end) : p_(begin), end_(end) {}

    // A '#' outside quotes counts as the end, which is how trailing comments are ignored.
    bool AtEnd() {
        SkipSpace();
        return p_ == end_ || *p_ == '#';
    }

    // A quote also ends a word, so `8"Face"` reads as 8 followed by a string. Returns false when
    // no character was taken, for instance right before a quote.
    bool Word(std::string& out) {
        SkipSpace();
        out.clear();
        while (p_ != end_ && !IsSpace(*p_) && *p_ != '"' && *p_ != '#') out += *p_++;
        return !out.empty();
    }

    bool Number(long long& out, long long lo, long long hi) {
        std::string w;
        if (!Word(w)) return false;
        // strtoll reports overflow only through errno and does not clear it on success, so a stale
        // value would reject a good number.
        errno = 0;
        char* stop = nullptr;
        // Base 0 accepts 0x for hex and a leading 0 for octal: "010" is 8. The check of *stop
        // below refuses leftovers such as "12px".
        long long v = std::strtoll(w.c_str(), &stop, 0);
        if (errno || *stop || v < lo || v > hi) return false;
        out = v;
        return true;
    }

    bool Int(int& out, int lo = -32768, int hi = 32767) {
        long long v;
        if (!Number(v, lo, hi)) return false;
        out = int(v);
        return true;
    }

    // Goes through long long because a style such as 0x80C800C0 exceeds a 32-bit int; negative
    // numbers are refused.
    bool Bits(std::uint32_t& out) {
        long long v;
        if (!Number(v, 0, 0xFFFFFFFFLL)) return false;
        out = std::uint32_t(v);
        return true;
    }

    // Here '#' and blanks are ordinary text. A backslash must precede a quote or another
    // backslash; anything else fails.
    bool Quoted(std::string& out) {
        SkipSpace();
        out.clear();
        if (p_ == end_ || *p_ != '"') return false;
        ++p_;
        while (p_ != end_ && *p_ != '"') {
            char c = *p_++;
            if (c == '\\') {
                if (p_ == end_ || (*p_ != '"' && *p_ != '\\')) return false;
                c = *p_++;
            }
            out += c;
        }
        if (p_ == end_) return false; // unterminated
        ++p_;
        return true;
    }

private:
    // Carriage return counts as blank, so lines ending in CR LF parse like those ending in LF.
    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }
    void SkipSpace() {
        while (p_ != end_ && IsSpace(*p_)) ++p_;
    }
    // Moves forward only. A failed read does not rewind it, so the callbacks give up the line
    // instead of trying another token type.
    const char* p_;
    const char* end_;
};

// Calls parse(line tokens) for each non-empty line; stops at the first failure.
template <class F>
bool ForEachLine(const void* data, std::size_t size, std::string* error, F parse) {
    // Null with size 0 is valid and gives no lines: an empty DialogInit, but a template error for
    // want of a DIALOG line.
    if (!data && size) return false;
    const char* p = static_cast<const char*>(data);
    const char* end = p + size;
    int lineNo = 0;
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        // The last line may lack a newline.
        if (!eol) eol = end;
        ++lineNo;
        // Number checks its word as a C string, so without this test "12", a NUL and more text
        // would pass as 12.
        if (std::memchr(p, '\0', std::size_t(eol - p))) {
            if (error) *error = "line " + std::to_string(lineNo) + ": NUL byte";
            return false;
        }
        Tokens t(p, eol);
        // Blank and comment lines are skipped but already counted, so error numbers match the
        // text.
        if (!t.AtEnd()) {
            std::string why;
            if (!parse(t, why)) {
                if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
                return false;
            }
        }
        p = eol + 1;
    }
    return true;
}

bool Fail(std::string& why, const char* text) {
    why = text;
    return false;
}

// Positions may be negative, width and height may not; zero is allowed.
bool Size(Tokens& t, int& x, int& y, int& w, int& h) { return t.Int(x) && t.Int(y) && t.Int(w, 0) && t.Int(h, 0); }

} // namespace

const char* ControlKindName(ControlKind kind) {
    for (const KindName& k : kKinds)
        if (k.Kind == kind) return k.Name;
    return "?";
}

// The pointer refers into Controls and is invalid once that vector reallocates or is destroyed.
const ControlTemplate* DialogTemplate::Find(int id) const {
    for (const ControlTemplate& c : Controls)
        if (c.Id == id) return &c;
    return nullptr;
}

const std::vector<std::string>* DialogInit::Strings(int id) const {
    for (const ComboInit& c : Combos)
        if (c.Id == id) return &c.Strings;
    return nullptr;
}

bool ParseDialogTemplate(const void* data, std::size_t size, DialogTemplate& out, std::string* error) {
    DialogTemplate t;
    bool sawDialog = false;
    bool ok = ForEachLine(data, size, error, [&](Tokens& tok, std::string& why) {
        std::string word;
        // The result can be ignored: a line starting with a quote leaves the word empty and ends
        // up as an unknown statement.
        tok.Word(word);
        if (word == "DIALOG") {
            // Only DIALOG is limited to one; a repeated STYLE, CAPTION or FONT replaces the
            // earlier value. Statements may come in any order.
            if (sawDialog) return Fail(why, "second DIALOG");
            if (!Size(tok, t.X, t.Y, t.Width, t.Height)) return Fail(why, "DIALOG needs x y width height");
            sawDialog = true;
        } else if (word == "STYLE") {
            if (!tok.Bits(t.Style)) return Fail(why, "STYLE needs a number");
        } else if (word == "CAPTION") {
            if (!tok.Quoted(t.Caption)) return Fail(why, "CAPTION needs a quoted string");
        } else if (word == "FONT") {
            if (!tok.Int(t.FontPoints, 1, 72) || !tok.Quoted(t.FontFace))
                return Fail(why, "FONT needs points and a quoted face");
        } else if (word == "CONTROL") {
            ControlTemplate c;
            std::string kind;
            if (!tok.Int(c.Id)) return Fail(why, "CONTROL needs an id");
            if (!tok.Word(kind)) return Fail(why, "CONTROL needs a kind");
            bool known = false;
            for (const KindName& k : kKinds)
                if (kind == k.Name) {
                    c.Kind = k.Kind;
                    known = true;
                }
            if (!known) return Fail(why, "unknown control kind");
            if (!tok.Quoted(c.Text)) return Fail(why, "CONTROL needs a quoted text");
            if (!Size(tok, c.X, c.Y, c.Width, c.Height)) return Fail(why, "CONTROL needs x y width height");
            if (!tok.Bits(c.Style)) return Fail(why, "CONTROL needs style bits");
            // The extended style is optional: with nothing or just a comment after the style bits,
            // it stays 0.
            if (!tok.AtEnd() && !tok.Bits(c.ExStyle)) return Fail(why, "bad extended style");
            t.Controls.push_back(std::move(c));
        } else {
            return Fail(why, "unknown statement");
        }
        if (!tok.AtEnd()) return Fail(why, "extra text at end of line");
        return true;
    });
    if (!ok) return false;
    if (!sawDialog) {
        if (error) *error = "no DIALOG line";
        return false;
    }
    out = std::move(t);
    return true;
}

bool ParseDialogInit(const void* data, std::size_t size, DialogInit& out, std::string* error) {
    DialogInit init;
    bool ok = ForEachLine(data, size, error, [&](Tokens& tok, std::string& why) {
        int id;
        std::string text;
        if (!tok.Int(id)) return Fail(why, "needs a control id");
        if (!tok.Quoted(text)) return Fail(why, "needs a quoted string");
        if (!tok.AtEnd()) return Fail(why, "extra text at end of line");
        // Groups lines by id even when they are interleaved: 5 "a", 7 "b", 5 "c" gives combo 5
        // with a and c, then combo 7 with b.
        ComboInit* combo = nullptr;
        for (ComboInit& c : init.Combos)
            if (c.Id == id) combo = &c;
        if (!combo) {
            init.Combos.push_back(ComboInit{id, {}});
            // Taken after the push_back, which may move the elements.
            combo = &init.Combos.back();
        }
        combo->Strings.push_back(std::move(text));
        return true;
    });
    if (!ok) return false;
    out = std::move(init);
    return true;
}

namespace {
// The pointer handed back is borrowed from the resource; the parsers copy what they keep into
// strings.
bool LoadText(const char* type, int id, const void*& data, std::size_t& size) {
    const platform::ResourceInfo* info = platform::FindResource(nullptr, type, id);
    if (!info) return false;
    const platform::ResourceHandle* handle = platform::LoadResource(nullptr, info);
    data = platform::LockResource(handle);
    size = platform::SizeofResource(nullptr, info);
    return data != nullptr;
}
} // namespace

// On false, tmpl may already hold the new template if only the initialisation data failed, so
// callers should use neither output.
bool LoadDialogResources(int id, DialogTemplate& tmpl, DialogInit& init, std::string* error) {
    const void* data = nullptr;
    std::size_t size = 0;
    if (!LoadText("DIALOG", id, data, size)) {
        if (error) *error = "no dialog template " + std::to_string(id) + " in the current module";
        return false;
    }
    if (!ParseDialogTemplate(data, size, tmpl, error)) return false;
    // Clears strings left from an earlier dialog when the caller reuses init and this one has no
    // DLGINIT.
    init = DialogInit{};
    // A dialog without combo boxes has no initialisation data; one that is
    // there must be well-formed.
    if (platform::FindResource(nullptr, "DLGINIT", id)) {
        if (!LoadText("DLGINIT", id, data, size)) {
            if (error) *error = "initialisation data " + std::to_string(id) + " cannot be loaded";
            return false;
        }
        if (!ParseDialogInit(data, size, init, error)) return false;
    }
    return true;
}

// Because the size is rounded on its own, neighbours can overlap by a pixel: x 1, width 1 spans
// pixels 2 to 4, while x 2 starts at 3.
Rect UnitsToPixels(int x, int y, int width, int height) {
    int left = UnitsToPixelsX(x);
    int top = UnitsToPixelsY(y);
    return Rect{left, top, left + UnitsToPixelsX(width), top + UnitsToPixelsY(height)};
}

} // namespace ui
