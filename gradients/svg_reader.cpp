// SVG gradients: every linearGradient with its stops. A small forward-only
// XML scanner rather than a tree parser: it keeps no recursion and only the
// names of the open elements (at most kMaxSvgDepth), and it knows the offset
// of every fault.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "gradients/format_readers.h"
#include "gradients/text.h"

namespace {

// The attributes the reader looks at; the first of each name counts.
enum Attr { kId, kHref, kOffset, kStopColor, kStopOpacity, kStyle, kAttrCount };
// In the order of Attr, so kAttrNames[a] names slot a. It is compared with the local name, so
// "xlink:href" and "href" both fill kHref.
constexpr const char* kAttrNames[kAttrCount] = {"id", "href", "offset", "stop-color", "stop-opacity", "style"};

// A start tag as the callbacks see it. Each slot holds the first value of its name, and offset is
// the byte of its '<', used to place faults.
struct Element {
    std::string name;  // local name, prefix dropped
    std::optional<std::string> attr[kAttrCount];
    size_t offset = 0;
    const std::string* get(Attr a) const { return attr[a] ? &*attr[a] : nullptr; }
};

bool is_name_char(unsigned char ch)
{
    // Bytes from 0x80 up count as name characters, so UTF-8 names pass without being decoded.
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || text::is_digit(ch) || ch == '_' || ch == ':' ||
           ch == '-' || ch == '.' || ch >= 0x80;
}

// Drops everything up to the last colon: "xlink:href" gives "href", "a:b:c" gives "c".
std::string local(std::string_view name)
{
    const size_t colon = name.rfind(':');
    return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

// Walks the bytes once, with pos_ only moving forward, and reports a fault through the shared
// ReadStatus with its byte offset turned into a line.
class Scanner {
public:
    Scanner(const char* data, size_t size, ReadStatus& status) : p_(data), size_(size), status_(status) {}

    bool fail(size_t at, const std::string& what) const
    {
        size_t line = 1;
        for (size_t i = 0; i < at && i < size_; ++i)
            line += p_[i] == '\n';
        return status_.fail(text::line_at(line), what);
    }

    // Calls on_start(element, self_closing) and on_end() in document order;
    // checks that tags nest. Either callback stops the scan by returning false.
    template <typename Start, typename End>
    bool run(Start on_start, End on_end)
    {
        // Names as written, prefix included, so a closing tag must repeat the opening tag's prefix
        // to match.
        std::vector<std::string> open;
        while (pos_ < size_) {
            // Text between tags is stepped over byte by byte and never kept.
            if (p_[pos_] != '<') {
                ++pos_;
                continue;
            }
            const size_t at = pos_;
            // Longer openings are tested before the shorter ones they begin with: "<!--" and
            // "<![CDATA[" before "<!", and "</" before a start tag.
            if (starts("<!--")) {
                if (!skip_past("-->", at, "an unterminated comment"))
                    return false;
            } else if (starts("<![CDATA[")) {
                if (!skip_past("]]>", at, "an unterminated CDATA section"))
                    return false;
            } else if (starts("<?")) {
                if (!skip_past("?>", at, "an unterminated processing instruction"))
                    return false;
            } else if (starts("<!")) {
                if (!skip_declaration(at))
                    return false;
            } else if (starts("</")) {
                pos_ += 2;
                std::string_view name;
                if (!read_name(at, name))
                    return false;
                skip_blanks();
                if (!expect('>', at))
                    return false;
                // A closing tag must name the innermost open element; one with nothing open, or a
                // different name, ends the scan.
                if (open.empty() || open.back() != name)
                    return fail(at, open.empty() ? "</" + std::string(name) + "> closes no element"
                                                 : "</" + std::string(name) + "> closes <" + open.back() + ">");
                open.pop_back();
                if (!on_end())
                    return false;
            } else {
                ++pos_;
                Element e;
                std::string_view name;
                if (!read_name(at, name))
                    return false;
                e.name = local(name);
                e.offset = at;
                bool self_closing = false;
                // Each pass reads one name="value" pair or the tag's end. A name without '=', or
                // an unquoted value, ends the scan.
                for (;;) {
                    skip_blanks();
                    if (pos_ >= size_)
                        return fail(at, "an unterminated tag <" + std::string(name));
                    if (p_[pos_] == '>') {
                        ++pos_;
                        break;
                    }
                    if (starts("/>")) {
                        pos_ += 2;
                        self_closing = true;
                        break;
                    }
                    std::string_view attr_name;
                    if (!read_name(at, attr_name))
                        return false;
                    skip_blanks();
                    if (!expect('=', at))
                        return false;
                    skip_blanks();
                    std::string value;
                    if (!read_value(at, value))
                        return false;
                    const std::string key = local(attr_name);
                    // A known name fills its slot only while that slot is empty. The first of
                    // duplicates wins, so when href and xlink:href both appear the earlier one
                    // counts.
                    for (int a = 0; a < kAttrCount; ++a)
                        if (key == kAttrNames[a] && !e.attr[a])
                            e.attr[a] = std::move(value);
                }
                if (!self_closing) {
                    // Self-closing elements are never pushed. The cap is checked before the push,
                    // so the element that would be the 257th open one fails.
                    if (open.size() >= kMaxSvgDepth)
                        return fail(at, "elements nest more than " + std::to_string(kMaxSvgDepth) + " deep");
                    open.emplace_back(name);
                }
                // on_start runs after the push, so each element passed with self_closing false is
                // matched by exactly one on_end.
                if (!on_start(e, self_closing))
                    return false;
            }
        }
        // Data that ends inside an element is a fault at its last line, naming the innermost open
        // element.
        if (!open.empty())
            return fail(size_, "<" + open.back() + "> is never closed");
        return true;
    }

private:
    // pos_ never passes size_, so size_ - pos_ cannot wrap.
    bool starts(std::string_view s) const { return size_ - pos_ >= s.size() && std::memcmp(p_ + pos_, s.data(), s.size()) == 0; }

    bool skip_past(std::string_view end, size_t at, const char* what)
    {
        const std::string_view rest(p_ + pos_, size_ - pos_);
        // The search starts 2 bytes in, past the opening "<?" or "<!", so "<?>" alone is
        // unterminated.
        const size_t found = rest.find(end, 2);
        if (found == std::string_view::npos)
            return fail(at, what);
        pos_ += found + end.size();
        return true;
    }

    // <!DOCTYPE ...> with an optional [internal subset].
    bool skip_declaration(size_t at)
    {
        // A '>' ends the declaration only outside quotes and brackets. In <!DOCTYPE svg [<!ENTITY
        // x ">">]> both the quoted '>' and the one inside the brackets are passed over.
        long long brackets = 0;
        char quote = 0;
        for (pos_ += 2; pos_ < size_; ++pos_) {
            const char ch = p_[pos_];
            if (quote) {
                if (ch == quote)
                    quote = 0;
            } else if (ch == '"' || ch == '\'') {
                quote = ch;
            } else if (ch == '[') {
                ++brackets;
            } else if (ch == ']') {
                --brackets;
            } else if (ch == '>' && brackets <= 0) {
                ++pos_;
                return true;
            }
        }
        return fail(at, "an unterminated declaration");
    }

    void skip_blanks()
    {
        while (pos_ < size_ && (p_[pos_] == ' ' || p_[pos_] == '\t' || p_[pos_] == '\r' || p_[pos_] == '\n'))
            ++pos_;
    }

    bool expect(char ch, size_t at)
    {
        // The fault is placed at the unexpected byte, or at the tag's '<' when the data ends
        // first.
        if (pos_ >= size_ || p_[pos_] != ch)
            return fail(pos_ < size_ ? pos_ : at, std::string("expected '") + ch + "'");
        ++pos_;
        return true;
    }

    bool read_name(size_t at, std::string_view& out)
    {
        const size_t start = pos_;
        while (pos_ < size_ && is_name_char(static_cast<unsigned char>(p_[pos_])))
            ++pos_;
        if (pos_ == start)
            return fail(pos_ < size_ ? pos_ : at, "expected a name");
        // A view into the input, not a copy; it stays valid only while the data does.
        out = std::string_view(p_ + start, pos_ - start);
        return true;
    }

    bool read_value(size_t at, std::string& out)
    {
        if (pos_ >= size_ || (p_[pos_] != '"' && p_[pos_] != '\''))
            return fail(pos_ < size_ ? pos_ : at, "an attribute value must be quoted");
        const char quote = p_[pos_++];
        const size_t start = pos_;
        // A value runs to the next matching quote, across lines, with the other kind of quote
        // allowed inside. An unterminated one is placed at its opening quote.
        while (pos_ < size_ && p_[pos_] != quote)
            ++pos_;
        if (pos_ >= size_)
            return fail(start - 1, "an unterminated attribute value");
        const std::string_view raw(p_ + start, pos_ - start);
        ++pos_;
        return unescape(raw, start, out);
    }

    bool unescape(std::string_view raw, size_t at, std::string& out) const
    {
        // Only these five entities and numeric references are known; anything else after '&' is a
        // fault.
        static const struct {
            const char* name;
            char ch;
        } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        out.clear();
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '&') {
                out += raw[i];
                continue;
            }
            const size_t semi = raw.find(';', i);
            // The ';' must come within 10 bytes of the '&'; a longer reference counts as
            // unterminated.
            if (semi == std::string_view::npos || semi - i > 10)
                return fail(at + i, "an unterminated character reference");
            const std::string_view ref = raw.substr(i + 1, semi - i - 1);
            bool named = false;
            for (const auto& n : kNamed)
                if (ref == n.name) {
                    out += n.ch;
                    named = true;
                }
            if (named) {
            } else if (ref.size() > 1 && ref[0] == '#') {
                // "&#38;" and "&#x26;" both give '&'. "&#x;" has no digits, so it fails, as does
                // any other character before the ';'.
                unsigned code = 0;
                const bool hex = ref[1] == 'x' || ref[1] == 'X';
                const char* first = ref.data() + (hex ? 2 : 1);
                const auto [end, ec] = std::from_chars(first, ref.data() + ref.size(), code, hex ? 16 : 10);
                if (ec != std::errc() || end != ref.data() + ref.size() || first == end)
                    return fail(at + i, "a bad character reference");
                // Codes from 0x80 up become '?', so "&#233;" reads as '?'.
                out += code < 0x80 ? static_cast<char>(code) : '?';  // colours and numbers are ASCII
            } else {
                return fail(at + i, "an unknown entity &" + std::string(ref) + ";");
            }
            // i lands on the ';', and the loop's step moves past it.
            i = semi;
        }
        return true;
    }

    const char* p_;
    size_t size_;
    size_t pos_ = 0;
    ReadStatus& status_;
};

// Strips the four blank characters from both ends; all-blank text gives an empty string.
std::string trim(std::string_view s)
{
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos)
        return {};
    const size_t b = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(a, b - a + 1));
}

// The value of `property` in a style attribute such as "stop-color:#fff;stop-opacity:.5".
std::optional<std::string> style_property(const std::string& style, std::string_view property)
{
    // Splits at ';' and returns the trimmed value of the first declaration whose trimmed name
    // equals `property`: "stop-color:#fff;stop-opacity:.5" yields ".5" for stop-opacity. find
    // gives npos for the last declaration, which min turns into the end, so one without a trailing
    // ';' is read too.
    size_t start = 0;
    while (start <= style.size()) {
        const size_t end = std::min(style.find(';', start), style.size());
        const std::string_view decl(style.data() + start, end - start);
        const size_t colon = decl.find(':');
        if (colon != std::string_view::npos && trim(decl.substr(0, colon)) == property)
            return trim(decl.substr(colon + 1));
        start = end + 1;
    }
    return std::nullopt;
}

// A number, or a percentage; `percent` says which.
bool parse_number_or_percent(std::string_view s, double& out, bool& percent)
{
    // "50%" gives 50 with percent set; the caller does the scaling.
    std::string t = trim(s);
    percent = !t.empty() && t.back() == '%';
    if (percent)
        t.pop_back();
    return text::parse_double(t, out);
}

// SVG and CSS colours: #rgb, #rrggbb, rgb(...) in numbers or percentages, names.
bool svg_color(std::string_view text_in, Rgba& out)
{
    const std::string s = trim(text_in);
    std::string lower;
    for (char ch : s)
        lower += text::lower(static_cast<unsigned char>(ch));
    if (lower == "none" || lower == "transparent") {
        out = {0, 0, 0, 0};
        return true;
    }
    // Matched on the lowercase copy, so "RGB(...)" is accepted. The parts split at the first two
    // commas, and the third runs to the ')'. Each part is scaled to 0-1 and clamped: "rgb(255,
    // 128, 0)" gives 1, 0.502, 0, and "rgb(100%,50%,0%)" gives 1, 0.5, 0. Alpha is always 1.
    if (lower.size() > 4 && lower.compare(0, 4, "rgb(") == 0 && lower.back() == ')') {
        const std::string_view inner = std::string_view(lower).substr(4, lower.size() - 5);
        double v[3];
        size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            const size_t comma = i < 2 ? inner.find(',', start) : inner.size();
            if (comma == std::string_view::npos)
                return false;
            bool percent;
            if (!parse_number_or_percent(inner.substr(start, comma - start), v[i], percent))
                return false;
            v[i] = std::clamp(percent ? v[i] / 100.0 : v[i] / 255.0, 0.0, 1.0);
            start = comma + 1;
        }
        out = {v[0], v[1], v[2], 1};
        return true;
    }
    // Anything else goes to parse_color_option in its original case. Text holding a comma is
    // refused here, whatever that parser makes of it.
    if (const auto c = parse_color_option(s); c && s.find(',') == std::string::npos) {
        out = *c;
        return true;
    }
    return false;
}

// A linearGradient as read, before links are followed: its trimmed id and href and the stops
// written directly inside it.
struct Pending {
    std::string id;
    std::string href;
    std::vector<GradientStop> stops;
};

}  // namespace

bool read_svg(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out, ReadStatus& status)
{
    if (!check_input_size(size, status))
        return false;
    Scanner scanner(reinterpret_cast<const char*>(data), size, status);
    std::vector<Pending> found;
    // Counts stops over all gradients, so the cap holds for the file as a whole.
    size_t stops_read = 0;
    // Per open element: its index in `found` when it is a linearGradient.
    std::vector<size_t> open;
    // on_end pops once per closing tag, so `open` keeps the scanner's depth and open.back() is the
    // innermost element.
    const bool scanned = scanner.run(
        [&](const Element& e, bool self_closing) {
            if (e.name == "linearGradient") {
                // Checked before the push, so the 4097th linearGradient fails.
                if (found.size() >= kMaxSvgGradients)
                    return scanner.fail(e.offset, "more than " + std::to_string(kMaxSvgGradients) + " linearGradients");
                Pending g;
                if (const std::string* id = e.get(kId))
                    g.id = trim(*id);
                if (const std::string* href = e.get(kHref))
                    g.href = trim(*href);
                found.push_back(std::move(g));
            } else if (e.name == "stop" && !open.empty() && open.back() != SIZE_MAX) {
                // A stop counts only when its innermost open element is a linearGradient; stops
                // anywhere else are ignored.
                Pending& g = found[open.back()];
                if (++stops_read > kMaxSvgStops)
                    return scanner.fail(e.offset, "more than " + std::to_string(kMaxSvgStops) + " stops");
                // A stop without an offset sits at 0, then is raised to the offset before it.
                double offset = 0;
                if (const std::string* o = e.get(kOffset)) {
                    bool percent;
                    if (!parse_number_or_percent(*o, offset, percent))
                        return scanner.fail(e.offset, "a stop offset is a number or a percentage, not \"" + *o + "\"");
                    if (percent)
                        offset /= 100.0;
                }
                // Each offset at least the one before, all within 0-1.
                offset = std::clamp(offset, 0.0, 1.0);
                // Offsets 0.5 then 0.3 give 0.5 and 0.5; 150% is clamped to 1.
                if (!g.stops.empty())
                    offset = std::max(offset, g.stops.back().offset);
                std::optional<std::string> color, opacity;
                // Attributes are read first, then style properties, so a colour or opacity in
                // style overrides the attribute of the same name.
                if (const std::string* c = e.get(kStopColor))
                    color = *c;
                if (const std::string* o = e.get(kStopOpacity))
                    opacity = *o;
                if (const std::string* style = e.get(kStyle)) {
                    if (auto c = style_property(*style, "stop-color"))
                        color = c;
                    if (auto o = style_property(*style, "stop-opacity"))
                        opacity = o;
                }
                Rgba c{0, 0, 0, 1};  // the initial stop-color is black
                // "none" or "transparent" gives alpha 0, and the opacity below cannot raise it.
                if (color && !svg_color(*color, c))
                    return scanner.fail(e.offset, "not a colour: \"" + *color + "\"");
                if (opacity) {
                    double a;
                    bool percent;
                    if (!parse_number_or_percent(*opacity, a, percent))
                        return scanner.fail(e.offset, "not an opacity: \"" + *opacity + "\"");
                    // Opacity multiplies the colour's alpha: "50%" and "0.5" both halve it, and
                    // values outside 0-1 are clamped first.
                    c.a *= std::clamp(percent ? a / 100.0 : a, 0.0, 1.0);
                }
                g.stops.push_back({offset, c});
            }
            // Pushed exactly when the scanner pushes, so the pops stay matched. A self-closing
            // linearGradient is still kept in `found`, but it holds no stops of its own.
            if (!self_closing)
                open.push_back(e.name == "linearGradient" ? found.size() - 1 : SIZE_MAX);
            return true;
        },
        [&]() {
            open.pop_back();
            return true;
        });
    if (!scanned)
        return false;

    // A gradient without stops of its own takes those of the one it links
    // to. Copies count against the same cap as the stops read, so that many
    // links to one long gradient cannot multiply it.
    std::vector<std::pair<std::string_view, size_t>> by_id;
    // Views into the ids held by `found`, which no longer changes, so they stay valid.
    for (size_t i = 0; i < found.size(); ++i)
        if (!found[i].id.empty())
            by_id.emplace_back(found[i].id, i);
    // Pairs sort by id and then by index, so lower_bound finds the earliest gradient with a
    // repeated id.
    std::sort(by_id.begin(), by_id.end());  // the first of equal ids first
    auto lookup = [&](std::string_view id) -> const Pending* {
        const auto it = std::lower_bound(by_id.begin(), by_id.end(), id,
                                         [](const auto& entry, std::string_view key) { return entry.first < key; });
        return it != by_id.end() && it->first == id ? &found[it->second] : nullptr;
    };
    const size_t first_out = out.size();
    size_t stops_out = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        const Pending* source = &found[i];
        // Links are followed while the source has no stops, for at most 32 hops, so a cycle ends.
        // An href not of the form "#id", or one naming an unknown id, stops the chain, and a
        // gradient still without stops is skipped.
        for (int hops = 0; source->stops.empty() && hops < 32; ++hops) {
            if (source->href.size() < 2 || source->href[0] != '#')
                break;
            const Pending* target = lookup(std::string_view(source->href).substr(1));
            if (!target)
                break;
            source = target;
        }
        if (source->stops.empty())
            continue;  // paints nothing: a template or an empty definition
        // A gradient that links to another counts that one's stops again at each use.
        stops_out += source->stops.size();
        if (stops_out > kMaxSvgStops) {
            // Gradients appended by this call are dropped, so `out` is left as it was.
            out.resize(first_out);
            return status.fail("", "the gradients hold more than " + std::to_string(kMaxSvgStops) +
                                       " stops in all, linked ones counted at each use");
        }
        Gradient g;
        g.kind = Gradient::Kind::Stops;
        // A gradient without an id is named stem-N, where N is its place among this call's output
        // counted from 1: the third written from "sunset" is "sunset-3". A gradient with linked
        // stops is still named by its own id.
        g.name = found[i].id.empty() ? stem + "-" + std::to_string(out.size() - first_out + 1) : found[i].id;
        g.stops = source->stops;
        out.push_back(std::move(g));
    }
    // This also happens when every gradient is empty or links to nothing.
    if (out.size() == first_out)
        return status.fail("", "no linearGradient with stops");
    return true;
}
