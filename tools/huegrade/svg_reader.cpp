// SVG gradients: every linearGradient with its stops. A small forward-only
// XML scanner rather than a tree parser: it keeps no recursion, so no
// nesting depth in a file can exhaust the stack, and it knows the offset of
// every fault.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "tools/huegrade/readers.h"

namespace {

// One attribute of a tag: the name with its prefix dropped, and the value with character
// references already resolved by Scanner::unescape.
struct Attribute {
    std::string name;
    std::string value;
};

// A start tag handed to on_start. `offset` is the byte index of its '<', which fail turns into a
// line number.
struct Element {
    std::string name;  // local name, prefix dropped
    std::vector<Attribute> attributes;
    size_t offset;
    // Returns the first attribute with this local name, or null. Because prefixes are dropped,
    // "xlink:href" and "href" both match "href", and the earlier one wins.
    const std::string* get(std::string_view key) const
    {
        for (const Attribute& a : attributes)
            if (a.name == key)
                return &a.value;
        return nullptr;
    }
};

// A single forward pass over a buffer it does not own: pos_ only grows, and the data must outlive
// the scanner. Every fault throws through fail.
class Scanner {
public:
    Scanner(const char* data, size_t size) : p_(data), size_(size) {}

    // Counts the newlines before `at` to give a 1-based line. An `at` past the end stops at size_,
    // so fail(size_, ...) names the last line.
    [[noreturn]] void fail(size_t at, const std::string& what) const
    {
        size_t line = 1;
        for (size_t i = 0; i < at && i < size_; ++i)
            line += p_[i] == '\n';
        throw ParseError(text::line_at(line), what);
    }

    // Calls on_start(element, self_closing) and on_end(local name) in
    // document order; checks that tags nest.
    template <typename Start, typename End>
    void run(Start on_start, End on_end)
    {
        // Full names, prefix kept, of the tags not yet closed. An end tag must match the top
        // exactly, so <a:b> closed by </b> fails.
        std::vector<std::string> open;
        while (pos_ < size_) {
            // Character data between tags is skipped byte by byte and never reported.
            if (p_[pos_] != '<') {
                ++pos_;
                continue;
            }
            // Errors anywhere in this construct point at its '<'.
            const size_t at = pos_;
            // Comment and CDATA are tested before the bare "<!" case, since both also begin with
            // "<!".
            if (starts("<!--")) {
                skip_past("-->", at, "an unterminated comment");
            } else if (starts("<![CDATA[")) {
                skip_past("]]>", at, "an unterminated CDATA section");
            } else if (starts("<?")) {
                skip_past("?>", at, "an unterminated processing instruction");
            } else if (starts("<!")) {
                skip_declaration(at);
            } else if (starts("</")) {
                pos_ += 2;
                const std::string name = read_name(at);
                skip_blanks();
                expect('>', at);
                if (open.empty() || open.back() != name)
                    fail(at, open.empty() ? "</" + name + "> closes no element" : "</" + name + "> closes <" + open.back() + ">");
                open.pop_back();
                on_end(local(name));
            } else {
                // The name must follow '<' directly, so "< a>" fails in read_name.
                ++pos_;
                Element e;
                const std::string name = read_name(at);
                e.name = local(name);
                e.offset = at;
                bool self_closing = false;
                for (;;) {
                    skip_blanks();
                    if (pos_ >= size_)
                        fail(at, "an unterminated tag <" + name);
                    if (p_[pos_] == '>') {
                        ++pos_;
                        break;
                    }
                    if (starts("/>")) {
                        pos_ += 2;
                        self_closing = true;
                        break;
                    }
                    // Every attribute needs '=' and a quoted value: a bare attribute name fails in
                    // expect.
                    Attribute a;
                    a.name = local(read_name(at));
                    skip_blanks();
                    expect('=', at);
                    skip_blanks();
                    a.value = read_value(at);
                    e.attributes.push_back(std::move(a));
                }
                // A self-closing tag is never pushed, so it needs no end tag and never gets an
                // on_end call.
                if (!self_closing)
                    open.push_back(name);
                on_start(e, self_closing);
            }
        }
        // Runs once the input is exhausted, naming the innermost tag still open.
        if (!open.empty())
            fail(size_, "<" + open.back() + "> is never closed");
    }

private:
    // The length is compared first, so memcmp never reads past the end.
    bool starts(std::string_view s) const { return size_ - pos_ >= s.size() && std::memcmp(p_ + pos_, s.data(), s.size()) == 0; }

    void skip_past(std::string_view end, size_t at, const char* what)
    {
        const std::string_view rest(p_ + pos_, size_ - pos_);
        // The search starts two bytes in, past the opening "<!" or "<?". pos_ ends just past the
        // terminator.
        const size_t found = rest.find(end, 2);
        if (found == std::string_view::npos)
            fail(at, what);
        pos_ += found + end.size();
    }

    // <!DOCTYPE ...> with an optional [internal subset].
    void skip_declaration(size_t at)
    {
        // Brackets track the internal subset and quotes hide both brackets and '>'. So in
        // <!DOCTYPE svg [<!ENTITY x "a>b">]> only the final '>' ends it. Entities declared there
        // are not used by unescape.
        int brackets = 0;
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
                return;
            }
        }
        fail(at, "an unterminated declaration");
    }

    void skip_blanks()
    {
        while (pos_ < size_ && (p_[pos_] == ' ' || p_[pos_] == '\t' || p_[pos_] == '\r' || p_[pos_] == '\n'))
            ++pos_;
    }

    void expect(char ch, size_t at)
    {
        // The error points at the offending byte, or at the construct's start when input ran out.
        if (pos_ >= size_ || p_[pos_] != ch)
            fail(pos_ < size_ ? pos_ : at, std::string("expected '") + ch + "'");
        ++pos_;
    }

    std::string read_name(size_t at)
    {
        const size_t start = pos_;
        while (pos_ < size_) {
            const unsigned char ch = static_cast<unsigned char>(p_[pos_]);
            // Bytes from 0x80 up are accepted one at a time, so UTF-8 names pass. Nothing requires
            // a name to start with a letter.
            if (std::isalnum(ch) || ch == '_' || ch == ':' || ch == '-' || ch == '.' || ch >= 0x80)
                ++pos_;
            else
                break;
        }
        if (pos_ == start)
            fail(pos_ < size_ ? pos_ : at, "expected a name");
        return std::string(p_ + start, pos_ - start);
    }

    std::string read_value(size_t at)
    {
        if (pos_ >= size_ || (p_[pos_] != '"' && p_[pos_] != '\''))
            fail(pos_ < size_ ? pos_ : at, "an attribute value must be quoted");
        const char quote = p_[pos_++];
        const size_t start = pos_;
        while (pos_ < size_ && p_[pos_] != quote)
            ++pos_;
        // start - 1 is the offset of the opening quote.
        if (pos_ >= size_)
            fail(start - 1, "an unterminated attribute value");
        std::string raw(p_ + start, pos_ - start);
        ++pos_;
        // `start` is the offset of the value's first byte, so a reference error points at its '&'
        // in the file.
        return unescape(raw, start);
    }

    std::string unescape(const std::string& raw, size_t at) const
    {
        std::string out;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '&') {
                out += raw[i];
                continue;
            }
            const size_t semi = raw.find(';', i);
            // The ';' must come within 10 characters of the '&'.
            if (semi == std::string::npos || semi - i > 10)
                fail(at + i, "an unterminated character reference");
            const std::string ref = raw.substr(i + 1, semi - i - 1);
            // Only the five predefined XML entities are known; any other name fails.
            static const std::map<std::string, char> named = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
            if (auto it = named.find(ref); it != named.end()) {
                out += it->second;
            } else if (ref.size() > 1 && ref[0] == '#') {
                unsigned code = 0;
                const bool hex = ref[1] == 'x' || ref[1] == 'X';
                const char* first = ref.data() + (hex ? 2 : 1);
                const auto [end, ec] = std::from_chars(first, ref.data() + ref.size(), code, hex ? 16 : 10);
                if (ec != std::errc() || end != ref.data() + ref.size() || first == end)
                    fail(at + i, "a bad character reference");
                out += code < 0x80 ? static_cast<char>(code) : '?';  // colours and numbers are ASCII
            } else {
                fail(at + i, "an unknown entity &" + ref + ";");
            }
            // Setting i to the ';' lets the loop's ++i move past it.
            i = semi;
        }
        return out;
    }

    // Keeps the text after the last colon: "svg:stop" gives "stop", and "a:b:c" gives "c".
    static std::string local(const std::string& name)
    {
        const size_t colon = name.rfind(':');
        return colon == std::string::npos ? name : name.substr(colon + 1);
    }

    const char* p_;
    size_t size_;
    size_t pos_ = 0;
};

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
    // The loop uses <= so that a last declaration with no ';' is still seen. Declarations with no
    // ':' are skipped, and the first match wins. Example: "stop-color: red ; stop-opacity:.5" with
    // "stop-opacity" gives ".5".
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

// A number, or a percentage when `percent_ok`; the fraction 0-1 for those.
bool parse_number_or_percent(std::string s, double& out, bool& percent)
{
    // At most one trailing '%' is stripped and reported through `percent`. The number itself is
    // left unscaled, so callers divide by 100.
    s = trim(s);
    percent = !s.empty() && s.back() == '%';
    if (percent)
        s.pop_back();
    return text::parse_double(s, out);
}

// SVG and CSS colours: #rgb, #rrggbb, rgb(...) in numbers or percentages, names.
bool svg_color(std::string s, Rgba& out)
{
    s = trim(s);
    // The lowercased copy serves the keywords and rgb(); parse_color_option gets the trimmed
    // original.
    std::string lower;
    for (char ch : s)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // "none" and "transparent" are black with zero alpha.
    if (lower == "none" || lower == "transparent") {
        out = {0, 0, 0, 0};
        return true;
    }
    // Exactly three components: the first two end at commas, the third at ')'. Numbers are divided
    // by 255 and percentages by 100, then clamped. Example: "rgb(255, 50%, 0)" gives 1, 0.5, 0
    // with alpha 1.
    if (lower.size() > 4 && lower.compare(0, 4, "rgb(") == 0 && lower.back() == ')') {
        const std::string inner = lower.substr(4, lower.size() - 5);
        double v[3];
        size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            const size_t comma = i < 2 ? inner.find(',', start) : inner.size();
            if (comma == std::string::npos)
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
    // Any string containing a comma is refused here, whatever parse_color_option would make of it.
    if (const auto c = parse_color_option(s); c && s.find(',') == std::string::npos) {
        out = *c;
        return true;
    }
    return false;
}

// A linearGradient as scanned: its stops in document order, and its href kept raw ("#id") to be
// resolved once every id is known.
struct Pending {
    std::string id;
    std::string href;
    std::vector<GradientStop> stops;
    size_t offset;
};

}  // namespace

// Three stages: a size check, one scan that collects every linearGradient with its direct stops,
// and then href resolution and naming.
std::vector<Gradient> read_svg(const uint8_t* data, size_t size, const std::string& stem)
{
    // The limit is reported in whole MiB, rounded down by the shift.
    if (size > kMaxInputBytes)
        throw ParseError("", "larger than " + std::to_string(kMaxInputBytes >> 20) + " MiB");
    Scanner scanner(reinterpret_cast<const char*>(data), size);
    std::vector<Pending> found;
    // The open elements: local name, and for a linearGradient its index in `found`.
    std::vector<std::pair<std::string, size_t>> open;
    scanner.run(
        [&](const Element& e, bool self_closing) {
            // Every linearGradient is recorded, even a nested one or one without stops.
            if (e.name == "linearGradient") {
                Pending g;
                g.offset = e.offset;
                if (const std::string* id = e.get("id"))
                    g.id = trim(*id);
                if (const std::string* href = e.get("href"))
                    g.href = trim(*href);
                found.push_back(std::move(g));
            } else if (e.name == "stop" && !open.empty() && open.back().first == "linearGradient") {
                Pending& g = found[open.back().second];
                // A stop without an offset sits at 0, which then rises to the previous stop's
                // offset.
                double offset = 0;
                if (const std::string* o = e.get("offset")) {
                    bool percent;
                    if (!parse_number_or_percent(*o, offset, percent))
                        scanner.fail(e.offset, "a stop offset is a number or a percentage, not \"" + *o + "\"");
                    if (percent)
                        offset /= 100.0;
                }
                // Each offset at least the one before, all within 0-1.
                offset = std::clamp(offset, 0.0, 1.0);
                // Example: stops at 0.6 and then 0.3 leave the second at 0.6, so the gradient
                // steps there.
                if (!g.stops.empty())
                    offset = std::max(offset, g.stops.back().offset);
                std::optional<std::string> color, opacity;
                if (const std::string* c = e.get("stop-color"))
                    color = *c;
                if (const std::string* o = e.get("stop-opacity"))
                    opacity = *o;
                // Values in the style attribute override the stop-color and stop-opacity
                // attributes.
                if (const std::string* style = e.get("style")) {
                    if (auto c = style_property(*style, "stop-color"))
                        color = c;
                    if (auto o = style_property(*style, "stop-opacity"))
                        opacity = o;
                }
                Rgba c{0, 0, 0, 1};  // the initial stop-color is black
                // Without any colour, the stop stays opaque black.
                if (color && !svg_color(*color, c))
                    scanner.fail(e.offset, "not a colour: \"" + *color + "\"");
                if (opacity) {
                    double a;
                    bool percent;
                    if (!parse_number_or_percent(*opacity, a, percent))
                        scanner.fail(e.offset, "not an opacity: \"" + *opacity + "\"");
                    // Opacity multiplies the colour's own alpha, so a "transparent" stop stays at
                    // 0 whatever its opacity.
                    c.a *= std::clamp(percent ? a / 100.0 : a, 0.0, 1.0);
                }
                g.stops.push_back({offset, c});
            }
            if (!self_closing)
                open.emplace_back(e.name, e.name == "linearGradient" ? found.size() - 1 : SIZE_MAX);
        },
        [&](const std::string&) { open.pop_back(); });

    // A gradient without stops of its own takes those of the one it links to.
    std::map<std::string, size_t> by_id;
    // emplace keeps the first of any duplicate ids.
    for (size_t i = 0; i < found.size(); ++i)
        if (!found[i].id.empty())
            by_id.emplace(found[i].id, i);
    std::vector<Gradient> out;
    std::map<std::string, int> names;
    for (size_t i = 0; i < found.size(); ++i) {
        const Pending* source = &found[i];
        // A link is followed only while the current gradient has no stops, and at most 32 hops, so
        // a cycle of hrefs ends. An href must be '#' followed by at least one character.
        for (int hops = 0; source->stops.empty() && hops < 32; ++hops) {
            if (source->href.size() < 2 || source->href[0] != '#')
                break;
            const auto it = by_id.find(source->href.substr(1));
            if (it == by_id.end())
                break;
            source = &found[it->second];
        }
        if (source->stops.empty())
            continue;  // paints nothing: a template or an empty definition
        Gradient g;
        g.kind = Gradient::Kind::Stops;
        // Numbering counts only the gradients written, so with stem "sunset" the third unnamed one
        // written is "sunset-3". Duplicate ids give duplicate names.
        g.name = found[i].id.empty() ? stem + "-" + std::to_string(out.size() + 1) : found[i].id;
        g.stops = source->stops;
        out.push_back(std::move(g));
    }
    // A file whose every gradient ends up without stops fails as a whole.
    if (out.empty())
        throw ParseError("", "no linearGradient with stops");
    return out;
}
