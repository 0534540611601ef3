// Palettes: Fractint maps (.map), JASC palettes (.pal) and Adobe colour
// tables (.act), each a table of evenly spaced colours.
#include <cstring>

#include "gradients/format_readers.h"
#include "gradients/text.h"

using text::line_at;
using text::quoted;

namespace {

// Lines that hold anything but blanks.
class ContentLines {
public:
    ContentLines(const uint8_t* data, size_t size) : lines_(data, size) {}
    // Skips every line that text::is_blank reports blank and hands back the next one with content,
    // keeping its original line number for messages.
    bool next(text::Line& out)
    {
        while (lines_.next(out))
            if (!text::is_blank(out.text))
                return true;
        return false;
    }
    // How many are still to come, up to `limit` (counting stops there).
    size_t remaining(size_t limit) const
    {
        // Counting runs on a copy of the cursor, so the lines are still there for next afterwards.
        ContentLines copy = *this;
        text::Line line;
        size_t n = 0;
        while (n < limit && copy.next(line))
            ++n;
        return n;
    }

private:
    text::LineCursor lines_;
};

// Three whole numbers 0-255 at the start of a line: a palette entry.
bool byte_triplet(const text::Line& line, Rgba& out, ReadStatus& status)
{
    const text::Words words = text::split_words(line.text);
    // Words after the third are ignored, so trailing comments or extra columns on an entry pass.
    if (words.count < 3)
        return status.fail(line_at(line.number), "expected three numbers 0-255 (red green blue), got " + quoted(line.text));
    double v[3];
    for (int i = 0; i < 3; ++i) {
        long long n;
        if (!text::parse_int(words.word[i], n) || n < 0 || n > 255)
            return status.fail(line_at(line.number), "expected a number 0-255, got " + quoted(words.word[i]));
        // Bytes scale to 0-1, e.g. 128 becomes 128/255 ≈ 0.502; palette entries are always opaque.
        v[i] = static_cast<double>(n) / 255.0;
    }
    out = {v[0], v[1], v[2], 1.0};
    return true;
}

void add_table(std::vector<Gradient>& out, const std::string& name, std::vector<Rgba> table)
{
    Gradient g;
    g.kind = Gradient::Kind::Table;
    g.name = name;
    g.table = std::move(table);
    out.push_back(std::move(g));
}

}  // namespace

bool check_input_size(size_t size, ReadStatus& status)
{
    // A size of exactly kMaxInputBytes is accepted; the message's MiB figure is rounded down by
    // the shift.
    if (size > kMaxInputBytes)
        return status.fail("", "larger than " + std::to_string(kMaxInputBytes >> 20) + " MiB");
    return true;
}

bool read_fractint_map(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out,
                       ReadStatus& status)
{
    if (!check_input_size(size, status))
        return false;
    ContentLines lines(data, size);
    // Counting stops at 257, one past the limit, so an oversized file is caught without counting
    // all its lines.
    const size_t count = lines.remaining(257);
    if (count == 0)
        return status.fail("", "no colours");
    text::Line line;
    if (count > 256) {
        // Walks a copy to the 257th content line so the status names the first colour too many.
        ContentLines find = lines;
        for (int i = 0; i < 257; ++i)
            find.next(line);
        return status.fail(line_at(line.number), "a palette map holds at most 256 colours");
    }
    std::vector<Rgba> table(count);
    // The table is sized from the count, so each line is read exactly once; the first bad entry
    // ends the read with its status and leaves out unchanged.
    for (Rgba& c : table)
        if (!lines.next(line) || !byte_triplet(line, c, status))
            return false;
    add_table(out, stem, std::move(table));
    return true;
}

bool read_jasc_pal(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out,
                   ReadStatus& status)
{
    if (!check_input_size(size, status))
        return false;
    if (size >= 4 && std::memcmp(data, "RIFF", 4) == 0)
        return status.fail("offset 0", "a RIFF palette; only JASC palettes (text starting \"JASC-PAL\") are read");
    ContentLines lines(data, size);
    text::Line line;
    // An empty or all-blank file fails here.
    if (!lines.next(line))
        return status.fail(line_at(1), "not a JASC palette: the first line is not \"JASC-PAL\"");
    const text::Words header = text::split_words(line.text);
    if (header.count != 1 || header.word[0] != "JASC-PAL")
        return status.fail(line_at(1), "not a JASC palette: the first line is not \"JASC-PAL\"");
    // Steps over the version line to the count line, which stays in line for the checks below.
    for (int i = 0; i < 2; ++i) {
        // Kept so a missing line is reported as the one after the last line read.
        const size_t last = line.number;
        if (!lines.next(line))
            return status.fail(line_at(last + 1), "the version and colour count are missing");
    }
    long long count;
    const text::Words cw = text::split_words(line.text);
    if (cw.count != 1 || !text::parse_int(cw.word[0], count) || count < 1 || count > static_cast<long long>(kMaxPalColors))
        return status.fail(line_at(line.number), "expected the colour count (1-65536), got " + quoted(line.text));
    // Counting stops at the announced count, so lines beyond it are ignored; e.g. 16 announced
    // with 10 present fails with "announces 16 colours but holds 10".
    const size_t held = lines.remaining(static_cast<size_t>(count));
    if (static_cast<size_t>(count) > held)
        return status.fail(line_at(line.number), "the palette announces " + std::to_string(count) + " colours but holds " +
                                                     std::to_string(held));
    std::vector<Rgba> table(static_cast<size_t>(count));
    for (Rgba& c : table)
        if (!lines.next(line) || !byte_triplet(line, c, status))
            return false;
    add_table(out, stem, std::move(table));
    return true;
}

bool read_act(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out, ReadStatus& status)
{
    // 768 bytes are 256 RGB entries; 772 adds a four-byte trailer. A short file's offset is its
    // end, a long one's is 768.
    if (size != 768 && size != 772)
        return status.fail("offset " + std::to_string(size < 768 ? size : 768),
                           "an Adobe colour table is 768 or 772 bytes long, this file is " + std::to_string(size));
    size_t count = 256;
    size_t transparent = SIZE_MAX;
    if (size == 772) {
        // The trailer's count and transparent index are big-endian 16-bit values: bytes 00 10 give
        // 16 colours.
        count = static_cast<size_t>(data[768]) << 8 | data[769];
        // SIZE_MAX in the shorter form, and any index at or past count, leave every entry opaque.
        transparent = static_cast<size_t>(data[770]) << 8 | data[771];
        if (count == 0 || count > 256)
            return status.fail("offset 768", "colour count " + std::to_string(count) + " is not 1-256");
    }
    std::vector<Rgba> table(count);
    // Entry i sits at bytes 3i to 3i+2; with a count under 256 the remaining table bytes are left
    // unread.
    for (size_t i = 0; i < count; ++i)
        table[i] = {data[3 * i] / 255.0, data[3 * i + 1] / 255.0, data[3 * i + 2] / 255.0, i == transparent ? 0.0 : 1.0};
    add_table(out, stem, std::move(table));
    return true;
}
