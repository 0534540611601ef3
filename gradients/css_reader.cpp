// CSS gradients: the first gradient function in a text, its colour stops
// fixed up and its hints drawn out as browsers do, its colours converted
// into the interpolation space once. A forward-only tokenizer over the
// bytes: nothing is kept per token, so any text costs at most the capped
// stops.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "gradients/css_gradient.h"
#include "gradients/format_readers.h"
#include "gradients/text.h"

namespace {

// ---- Colour spaces --------------------------------------------------------

constexpr double kPi = 3.14159265358979323846;

void mul(const double m[9], const double in[3], double out[3])
{
    const double x = in[0], y = in[1], z = in[2];
    for (int i = 0; i < 3; ++i)
        out[i] = m[3 * i] * x + m[3 * i + 1] * y + m[3 * i + 2] * z;
}

// Linear-light sRGB to XYZ (D65) and back; D65 to D50 and back (Bradford).
constexpr double kLinToXyz[9] = {0.41239079926595934, 0.357584339383878,   0.1804807884018343,
                                 0.21263900587151027, 0.715168678767756,   0.07219231536073371,
                                 0.01933081871559182, 0.11919477979462598, 0.9505321522496607};
constexpr double kXyzToLin[9] = {3.2409699419045226,  -1.537383177570094,  -0.4986107602930034,
                                 -0.9692436362808796, 1.8759675015077202,  0.04155505740717559,
                                 0.05563007969699366, -0.20397695888897652, 1.0569715142428786};
constexpr double kD65ToD50[9] = {1.0479298208405488,    0.022946793341019088, -0.05019222954313557,
                                 0.029627815688159344,  0.990434484573249,    -0.01707382502938514,
                                 -0.009243058152591178, 0.015055144896577895, 0.7518742899580008};
constexpr double kD50ToD65[9] = {0.9554734527042182,   -0.023098536874261423, 0.0632593086610217,
                                 -0.028369706963208136, 1.0099954580058226,   0.021041398966943008,
                                 0.012314001688319899, -0.020507696433477912, 1.3303659366080753};
constexpr double kD50White[3] = {0.3457 / 0.3585, 1.0, (1.0 - 0.3457 - 0.3585) / 0.3585};
// Oklab from linear sRGB through its cone responses, and back.
constexpr double kLinToLms[9] = {0.4122214708, 0.5363325363, 0.0514459929, 0.2119034982, 0.6806995451,
                                 0.1073969566, 0.0883024619, 0.2817188376, 0.6299787005};
constexpr double kLmsToOklab[9] = {0.2104542553, 0.7936177850,  -0.0040720468, 1.9779984951, -2.4285922050,
                                   0.4505937099, 0.0259040371, 0.7827717662,  -0.8086757660};
constexpr double kOklabToLms[9] = {1, 0.3963377774, 0.2158037573, 1, -0.1055613458, -0.0638541728,
                                   1, -0.0894841775, -1.2914855480};
constexpr double kLmsToLin[9] = {4.0767416621,  -3.3077115913, 0.2309699292, -1.2684380046, 2.6097574011,
                                 -0.3413193965, -0.0041960863, -0.7034186147, 1.7076147010};
constexpr double kLabKappa = 24389.0 / 27.0, kLabEpsilon = 216.0 / 24389.0;

// The sRGB curve, extended to negative values by symmetry (colours out of
// gamut pass through unclipped until the end).
double srgb_to_linear(double v)
{
    const double a = std::fabs(v);
    return std::copysign(a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4), v);
}
double linear_to_srgb(double v)
{
    const double a = std::fabs(v);
    return std::copysign(a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1 / 2.4) - 0.055, v);
}

double wrap_hue(double h)
{
    h = std::fmod(h, 360.0);
    return h < 0 ? h + 360 : h;
}

// The index of the hue in a space's components, or -1.
int hue_index(int space)
{
    return space == kCssHsl || space == kCssHwb ? 0 : space == kCssLch || space == kCssOklch ? 2 : -1;
}

void hsl_to_srgb(const double in[3], double out[3])
{
    const double h = wrap_hue(in[0]), s = in[1], l = in[2];
    const double a = s * std::min(l, 1 - l);
    for (int i = 0; i < 3; ++i) {
        const double k = std::fmod((i == 0 ? 0 : i == 1 ? 8 : 4) + h / 30, 12.0);
        out[i] = l - a * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
    }
}

// Hue, saturation and lightness of gamma-encoded sRGB (a colour out of gamut
// may give a negative saturation: turned around, as CSS does).
void srgb_to_hsl(const double in[3], double out[3])
{
    const double r = in[0], g = in[1], b = in[2];
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double d = mx - mn, l = (mx + mn) / 2;
    double h = 0, s = 0;
    if (d != 0) {
        s = l == 0 || l == 1 ? 0 : (mx - l) / std::min(l, 1 - l);
        h = mx == r ? (g - b) / d + (g < b ? 6 : 0) : mx == g ? (b - r) / d + 2 : (r - g) / d + 4;
        h *= 60;
    }
    if (s < 0) {
        s = -s;
        h += 180;
    }
    out[0] = wrap_hue(h);
    out[1] = s;
    out[2] = l;
}

void to_linear(int space, const double in[3], double out[3])
{
    double t[3];
    switch (space) {
    case kCssSrgbLinear: std::copy(in, in + 3, out); return;
    case kCssXyz65: mul(kXyzToLin, in, out); return;
    case kCssXyz50: mul(kD50ToD65, in, t); mul(kXyzToLin, t, out); return;
    case kCssLch:
    case kCssLab: {
        double a = in[1], b = in[2];
        if (space == kCssLch) {
            a = in[1] * std::cos(in[2] * kPi / 180);
            b = in[1] * std::sin(in[2] * kPi / 180);
        }
        const double f1 = (in[0] + 16) / 116, f0 = a / 500 + f1, f2 = f1 - b / 200;
        auto inv = [](double f) { return f * f * f > kLabEpsilon ? f * f * f : (116 * f - 16) / kLabKappa; };
        const double y = in[0] > kLabKappa * kLabEpsilon ? f1 * f1 * f1 : in[0] / kLabKappa;
        const double xyz[3] = {inv(f0) * kD50White[0], y, inv(f2) * kD50White[2]};
        mul(kD50ToD65, xyz, t);
        mul(kXyzToLin, t, out);
        return;
    }
    case kCssOklch:
    case kCssOklab: {
        double lab[3] = {in[0], in[1], in[2]};
        if (space == kCssOklch) {
            lab[1] = in[1] * std::cos(in[2] * kPi / 180);
            lab[2] = in[1] * std::sin(in[2] * kPi / 180);
        }
        mul(kOklabToLms, lab, t);
        for (double& v : t)
            v = v * v * v;
        mul(kLmsToLin, t, out);
        return;
    }
    case kCssHwb: {
        const double w = in[1], bl = in[2];
        if (w + bl >= 1) {
            t[0] = t[1] = t[2] = w / (w + bl);
        } else {
            const double pure[3] = {in[0], 1, 0.5};
            hsl_to_srgb(pure, t);
            for (double& v : t)
                v = v * (1 - w - bl) + w;
        }
        break;
    }
    case kCssHsl: hsl_to_srgb(in, t); break;
    default: std::copy(in, in + 3, t); break;
    }
    for (int i = 0; i < 3; ++i)
        out[i] = srgb_to_linear(t[i]);
}

void from_linear(int space, const double in[3], double out[3])
{
    double t[3];
    switch (space) {
    case kCssSrgbLinear: std::copy(in, in + 3, out); return;
    case kCssXyz65: mul(kLinToXyz, in, out); return;
    case kCssXyz50: mul(kLinToXyz, in, t); mul(kD65ToD50, t, out); return;
    case kCssLab:
    case kCssLch: {
        mul(kLinToXyz, in, t);
        double xyz[3];
        mul(kD65ToD50, t, xyz);
        double f[3];
        for (int i = 0; i < 3; ++i) {
            const double v = xyz[i] / kD50White[i];
            f[i] = v > kLabEpsilon ? std::cbrt(v) : (kLabKappa * v + 16) / 116;
        }
        out[0] = 116 * f[1] - 16;
        out[1] = 500 * (f[0] - f[1]);
        out[2] = 200 * (f[1] - f[2]);
        break;
    }
    case kCssOklab:
    case kCssOklch:
        mul(kLinToLms, in, t);
        for (double& v : t)
            v = std::cbrt(v);
        mul(kLmsToOklab, t, out);
        break;
    default: {
        for (int i = 0; i < 3; ++i)
            t[i] = linear_to_srgb(in[i]);
        if (space == kCssHsl) {
            srgb_to_hsl(t, out);
        } else if (space == kCssHwb) {
            srgb_to_hsl(t, out);
            out[1] = std::min({t[0], t[1], t[2]});
            out[2] = 1 - std::max({t[0], t[1], t[2]});
        } else {
            std::copy(t, t + 3, out);
        }
        return;
    }
    }
    if (space == kCssLch || space == kCssOklch) {
        const double c = std::hypot(out[1], out[2]);
        out[2] = wrap_hue(std::atan2(out[2], out[1]) * 180 / kPi);
        out[1] = c;
    }
}

// Whether a colour converted into a space with hue has none to speak of:
// its hue is then missing and takes the neighbour's. The thresholds are the
// browser's as measured: greys in LCH lose their hue, but white in Oklch
// keeps the few hundred-millionths of chroma toward yellow that its
// conversion leaves (a hue near 90 degrees), and browsers draw it so.
bool powerless(int space, const double c[3])
{
    switch (space) {
    case kCssHsl: return std::fabs(c[1]) < 1e-6;
    case kCssHwb: return c[1] + c[2] >= 1 - 1e-6;
    case kCssLch: return c[1] < 0.0015;
    case kCssOklch: return c[1] < 1e-9;
    }
    return false;
}

// A colour as written: its own space and components, its alpha.
struct Color {
    int space = kCssSrgb;
    double c[3] = {0, 0, 0};
    double alpha = 1;
    bool hue_missing = false;  // written as "none"
    bool legacy = true;        // hex, names, rgb(), hsl(), hwb(): interpolated in sRGB by default
};

CssStop convert(const Color& color, int space, double offset)
{
    CssStop s{offset, {0, 0, 0}, color.alpha, false};
    if (color.space == space) {
        std::copy(color.c, color.c + 3, s.c);
        s.hue_missing = color.hue_missing;
        return s;
    }
    double lin[3];
    to_linear(color.space, color.c, lin);
    from_linear(space, lin, s.c);
    s.hue_missing = powerless(space, s.c);
    return s;
}

// The colour at f in 0-1 between two stops, in their space: premultiplied
// but for the hue, the hue by the gradient's method.
CssStop interpolate(const CssStop& a, const CssStop& b, double f, int space, int method)
{
    CssStop out{a.offset + (b.offset - a.offset) * f, {0, 0, 0}, a.alpha + (b.alpha - a.alpha) * f, false};
    const int hue = hue_index(space);
    for (int i = 0; i < 3; ++i) {
        if (i == hue)
            continue;
        const double v = a.c[i] * a.alpha + (b.c[i] * b.alpha - a.c[i] * a.alpha) * f;
        out.c[i] = out.alpha > 0 ? v / out.alpha : a.c[i] + (b.c[i] - a.c[i]) * f;
    }
    if (hue >= 0) {
        double h1 = wrap_hue(a.hue_missing ? b.c[hue] : a.c[hue]);
        double h2 = wrap_hue(b.hue_missing ? a.c[hue] : b.c[hue]);
        const double d = h2 - h1;
        switch (method) {
        case kHueShorter:
            if (d > 180) h1 += 360;
            else if (d < -180) h2 += 360;
            break;
        case kHueLonger:
            if (d > 0 && d < 180) h1 += 360;
            else if (d > -180 && d <= 0) h2 += 360;
            break;
        case kHueIncreasing:
            if (h2 < h1) h2 += 360;
            break;
        default:
            if (h1 < h2) h1 += 360;
            break;
        }
        out.c[hue] = h1 + (h2 - h1) * f;
        out.hue_missing = a.hue_missing && b.hue_missing;
    }
    return out;
}

// ---- Tokens ---------------------------------------------------------------

// A name as the reader compares it: lower case, in a fixed buffer (no name
// it knows is longer; a longer one matches none of them).
struct Name {
    char text[40];
    size_t size = 0;
    void set(const char* p, size_t n)
    {
        size = n < sizeof text ? n : 0;
        for (size_t i = 0; i < size; ++i)
            text[i] = text::lower(static_cast<unsigned char>(p[i]));
    }
    std::string_view view() const { return {text, size}; }
    bool operator==(std::string_view other) const { return view() == other; }
};

struct Token {
    enum Type { End, Ident, Function, Hash, Number, Percent, Dimension, Comma, Slash, Close, Other };
    Type type = End;
    Name name;  // ident or function, hash digits, dimension unit
    double value = 0;
    size_t at = 0;
};

bool name_char(unsigned char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || text::is_digit(ch) || ch == '-' || ch == '_' || ch >= 0x80;
}
bool name_start(const char* p, size_t n)
{
    size_t i = 0;
    if (i < n && p[i] == '-')
        ++i;
    if (i < n && p[i] == '-')
        return true;
    return i < n && name_char(static_cast<unsigned char>(p[i])) && !text::is_digit(static_cast<unsigned char>(p[i])) &&
           p[i] != '-';
}

class Lexer {
public:
    Lexer(const char* data, size_t size, size_t pos) : p_(data), size_(size), pos_(pos) {}

    // Blanks and comments skipped; a comment left open stops the text there
    // and is remembered for the refusal.
    Token next()
    {
        skip();
        Token t;
        t.at = pos_;
        if (pos_ >= size_)
            return t;
        const char ch = p_[pos_];
        if (text::is_digit(static_cast<unsigned char>(ch)) || ((ch == '.' || ch == '+' || ch == '-') && number_start()))
            return number(t);
        if (name_start(p_ + pos_, size_ - pos_)) {
            const size_t start = pos_;
            while (pos_ < size_ && name_char(static_cast<unsigned char>(p_[pos_])))
                ++pos_;
            t.name.set(p_ + start, pos_ - start);
            t.type = Token::Ident;
            if (pos_ < size_ && p_[pos_] == '(') {
                ++pos_;
                t.type = Token::Function;
            }
            return t;
        }
        ++pos_;
        switch (ch) {
        case '#': {
            const size_t start = pos_;
            while (pos_ < size_ && name_char(static_cast<unsigned char>(p_[pos_])))
                ++pos_;
            t.name.set(p_ + start, pos_ - start);
            t.type = Token::Hash;
            return t;
        }
        case ',': t.type = Token::Comma; return t;
        case '/': t.type = Token::Slash; return t;
        case ')': t.type = Token::Close; return t;
        }
        t.type = Token::Other;
        t.name.set(&ch, 1);
        return t;
    }

    size_t position() const { return pos_; }
    size_t unclosed_comment = SIZE_MAX;

private:
    void skip()
    {
        while (pos_ < size_) {
            const char ch = p_[pos_];
            if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f') {
                ++pos_;
            } else if (ch == '/' && pos_ + 1 < size_ && p_[pos_ + 1] == '*') {
                size_t i = pos_ + 2;
                while (i + 1 < size_ && !(p_[i] == '*' && p_[i + 1] == '/'))
                    ++i;
                if (i + 1 >= size_) {
                    unclosed_comment = pos_;
                    pos_ = size_;
                    return;
                }
                pos_ = i + 2;
            } else {
                return;
            }
        }
    }

    bool number_start() const
    {
        size_t i = pos_;
        if (p_[i] == '+' || p_[i] == '-')
            ++i;
        if (i < size_ && p_[i] == '.')
            ++i;
        return i < size_ && text::is_digit(static_cast<unsigned char>(p_[i]));
    }

    Token number(Token& t)
    {
        const size_t start = pos_;
        if (p_[pos_] == '+' || p_[pos_] == '-')
            ++pos_;
        while (pos_ < size_ && text::is_digit(static_cast<unsigned char>(p_[pos_])))
            ++pos_;
        if (pos_ + 1 < size_ && p_[pos_] == '.' && text::is_digit(static_cast<unsigned char>(p_[pos_ + 1])))
            for (++pos_; pos_ < size_ && text::is_digit(static_cast<unsigned char>(p_[pos_]));)
                ++pos_;
        if (pos_ < size_ && (p_[pos_] == 'e' || p_[pos_] == 'E')) {
            size_t i = pos_ + 1;
            if (i < size_ && (p_[i] == '+' || p_[i] == '-'))
                ++i;
            if (i < size_ && text::is_digit(static_cast<unsigned char>(p_[i]))) {
                while (i < size_ && text::is_digit(static_cast<unsigned char>(p_[i])))
                    ++i;
                pos_ = i;
            }
        }
        // Digits beyond what a double holds only happen in damaged text:
        // such a number reads as infinite and is refused where it is used.
        if (!text::parse_double(std::string_view(p_ + start, pos_ - start), t.value) || !std::isfinite(t.value))
            t.value = HUGE_VAL;
        t.type = Token::Number;
        if (pos_ < size_ && p_[pos_] == '%') {
            ++pos_;
            t.type = Token::Percent;
        } else if (name_start(p_ + pos_, size_ - pos_)) {
            const size_t unit = pos_;
            while (pos_ < size_ && name_char(static_cast<unsigned char>(p_[pos_])))
                ++pos_;
            t.name.set(p_ + unit, pos_ - unit);
            t.type = Token::Dimension;
        }
        return t;
    }

    const char* p_;
    size_t size_;
    size_t pos_;
};

// ---- Names ----------------------------------------------------------------

// Whether " word " is in a list of words each between blanks.
bool listed(const char* list, std::string_view word)
{
    char key[sizeof Name::text + 3];
    if (word.empty() || word.size() > sizeof Name::text || word.find(' ') != std::string_view::npos)
        return false;
    key[0] = ' ';
    std::memcpy(key + 1, word.data(), word.size());
    key[word.size() + 1] = ' ';
    key[word.size() + 2] = '\0';
    return std::strstr(list, key) != nullptr;
}

// The 148 colour names of CSS are X11's (css_color) but for the numbered
// variants and five names X11 adds: an X11 name such as "navyblue" is no
// CSS colour here as it is none in a browser.
bool named_color(std::string_view name, uint8_t rgb[3])
{
    for (char ch : name)
        if (ch < 'a' || ch > 'z')
            return false;
    return !listed(" debianred lightgoldenrod lightslateblue navyblue violetred ", name) && css_color(name, rgb);
}

// Words that start a gradient's geometry rather than a colour stop.
bool geometry_word(std::string_view w)
{
    return listed(" to in at from circle ellipse closest-side closest-corner farthest-side farthest-corner contain cover"
                  " top bottom left right center ",
                  w);
}

int space_named(std::string_view w)
{
    static const char* const kNames[] = {"srgb", "srgb-linear", "lab", "oklab", "lch",
                                         "oklch", "hsl", "hwb", "xyz", "xyz-d50"};
    for (int i = 0; i < 10; ++i)
        if (w == kNames[i])
            return i;
    return w == "xyz-d65" ? kCssXyz65 : -1;
}

int hue_method_named(std::string_view w)
{
    static const char* const kNames[] = {"shorter", "longer", "increasing", "decreasing"};
    for (int i = 0; i < 4; ++i)
        if (w == kNames[i])
            return i;
    return -1;
}

// ---- The gradient ---------------------------------------------------------

enum Shape { kLinear, kRadial, kConic };

// "line L, column C" of a byte offset, both from 1.
std::string line_column(const char* p, size_t at)
{
    size_t line = 1, column = 1;
    for (size_t i = 0; i < at; ++i) {
        if (p[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return text::line_at(line) + ", column " + std::to_string(column);
}

// The first gradient function: where its name starts and where its
// arguments do; false when there is none (`comment` then says where a
// comment left open cut the text short, or is SIZE_MAX).
struct Found {
    size_t at = 0, after = 0;
    Shape shape = kLinear;
    bool repeating = false, prefixed = false;
};

bool find_gradient(const char* p, size_t n, Found& f, size_t& comment)
{
    Lexer lex(p, n, 0);
    for (Token t = lex.next(); t.type != Token::End; t = lex.next()) {
        if (t.type != Token::Function)
            continue;
        // A vendor's prefix ("-webkit-", "-moz-", ...) up to its second dash.
        std::string_view name = t.name.view();
        f.prefixed = name.size() > 1 && name[0] == '-';
        if (f.prefixed)
            name.remove_prefix(std::min(name.find('-', 1), name.size() - 1) + 1);
        f.repeating = name.substr(0, 10) == "repeating-";
        if (f.repeating)
            name.remove_prefix(10);
        f.shape = name == "linear-gradient" ? kLinear : name == "radial-gradient" ? kRadial : kConic;
        if (f.shape != kConic || name == "conic-gradient") {
            f.at = t.at;
            f.after = lex.position();
            return true;
        }
    }
    comment = lex.unclosed_comment;
    return false;
}

// One entry of the stop list: a colour stop (one position of it) or a hint.
struct Entry {
    bool hint = false;
    Color color;
    bool placed = false;
    double offset = 0;
};

class Reader {
public:
    Reader(const char* p, size_t n, size_t after, Shape shape, int geometry_args, ReadStatus& status)
        : p_(p), n_(n), lex_(p, n, after), shape_(shape), geometry_args_(geometry_args), status_(status)
    {
        advance();
    }

    bool read(Gradient& g, bool repeating, size_t function_at);

private:
    void advance() { tok_ = lex_.next(); }
    bool at_end_of_entry() const
    {
        return tok_.type == Token::Comma || tok_.type == Token::Close || tok_.type == Token::End;
    }
    // A comment left open ends the text where it starts: whatever that cut
    // short is refused as the open comment.
    bool fail(size_t at, const std::string& what)
    {
        if (lex_.unclosed_comment != SIZE_MAX)
            return status_.fail(line_column(p_, lex_.unclosed_comment), "a comment opened here is never closed");
        return status_.fail(line_column(p_, at), what);
    }
    // "stop N: " and the message, at a token of the stop.
    bool fail_stop_at(size_t at, std::string_view what, std::string_view more)
    {
        std::string message = "stop " + std::to_string(stop_) + ": ";
        message.append(what).append(more);
        return fail(at, message);
    }
    bool fail_stop(std::string_view what, std::string_view more = {}) { return fail_stop_at(tok_.at, what, more); }
    std::string token_text(const Token& t) const
    {
        size_t end = t.at;
        while (end < n_ && end - t.at < 40 && !std::strchr(",) \t\r\n", p_[end]))
            ++end;
        return text::quoted(std::string_view(p_ + t.at, end - t.at));
    }

    bool geometry();
    bool color(Color& out);
    bool color_function(Color& out);
    bool position(double& out);
    bool entry(std::vector<Entry>& entries);

    const char* p_;
    size_t n_;
    Lexer lex_;
    Token tok_;
    Shape shape_;
    int geometry_args_;  // 2 in the prefixed radial form ("center, ellipse cover"), else 1
    ReadStatus& status_;
    int stop_ = 0;  // the colour stop being read, from 1
    size_t drawn_ = 0;  // stops so far, as drawn
    size_t written_ = 0;  // colour stops so far, as written
    int space_ = -1, hue_ = kHueShorter;
};

bool Reader::geometry()
{
    int depth = 0;
    while (depth > 0 || !at_end_of_entry()) {
        if (tok_.type == Token::End)
            return true;
        if (tok_.type == Token::Function)
            ++depth;
        else if (tok_.type == Token::Close)
            --depth;
        if (depth == 0 && tok_.type == Token::Ident && tok_.name == "in") {
            advance();
            const size_t at = tok_.at;
            space_ = tok_.type == Token::Ident ? space_named(tok_.name.view()) : -1;
            if (space_ < 0)
                return fail(at, token_text(tok_).append(" is no colour space a gradient is read in here: srgb, "
                                                        "srgb-linear, lab, oklab, lch, oklch, hsl, hwb or xyz"));
            advance();
            if (tok_.type == Token::Ident && hue_method_named(tok_.name.view()) >= 0) {
                hue_ = hue_method_named(tok_.name.view());
                advance();
                if (tok_.type != Token::Ident || tok_.name != "hue")
                    return fail(tok_.at, "a hue method ends in \"hue\", as in \"longer hue\"");
                if (hue_index(space_) < 0)
                    return fail(at, "a hue method needs a colour space with a hue: hsl, hwb, lch or oklch");
            }
            continue;
        }
        advance();
    }
    return true;
}

// A number, a percentage or an angle of a colour function; `kind` says what
// is allowed: 'n' number or %, 'h' hue (number or angle), 'a' alpha.
// Degrees in one unit of an angle; 0 for a unit that is none.
double degrees_per(const Name& unit)
{
    return unit == "deg" ? 1 : unit == "rad" ? 180 / kPi : unit == "grad" ? 0.9 : unit == "turn" ? 360 : 0;
}

bool component(const Token& t, char kind, double percent_scale, double& out, bool& none)
{
    none = false;
    if (t.type == Token::Ident && t.name == "none") {
        none = true;
        out = 0;
        return true;
    }
    if (t.type == Token::Number)
        out = t.value;
    else if (t.type == Token::Percent && kind != 'h')
        out = t.value / 100 * percent_scale;
    else if (t.type == Token::Dimension && kind == 'h') {
        const double scale = degrees_per(t.name);
        if (scale == 0)
            return false;
        out = t.value * scale;
    } else {
        return false;
    }
    return std::isfinite(out);
}

bool Reader::color_function(Color& out)
{
    const Name name = tok_.name;
    const size_t at = tok_.at;
    static const char* const kFunctions[] = {"rgb", "rgba", "hsl", "hsla", "hwb", "lab", "lch", "oklab", "oklch"};
    int f = -1;
    for (int i = 0; i < 9; ++i)
        if (name == kFunctions[i])
            f = i;
    if (name == "var")
        return fail_stop("var() takes its value from the page's custom properties, which a pasted gradient does not "
                         "bring: write the colour itself");
    if (f < 0)
        return fail_stop(token_text(tok_), " is no colour: reads #hex, rgb(), hsl(), hwb(), lab(), lch(), oklab(), "
                                            "oklch() and the colour names");
    // Up to four components, commas between all of them (the legacy form of
    // rgb() and hsl()) or blanks with "/" before the alpha.
    Token parts[4];
    int count = 0, commas = 0, slash = -1;
    bool bad = false;
    for (advance(); tok_.type != Token::Close && tok_.type != Token::End; advance()) {
        if (tok_.type == Token::Comma) {
            ++commas;
            bad |= commas != count;
        } else if (tok_.type == Token::Slash) {
            bad |= slash >= 0 || count != 3;
            slash = count;
        } else if (count < 4) {
            parts[count++] = tok_;
        } else {
            bad = true;
        }
    }
    if (tok_.type == Token::Close)
        advance();
    const bool legacy_form = commas > 0;
    bad |= count < 3 || (legacy_form && (commas != count - 1 || slash >= 0 || f > 3)) ||
           (!legacy_form && count == 4 && slash != 3);
    out.legacy = f <= 4;
    out.space = f <= 1 ? kCssSrgb : f <= 3 ? kCssHsl : f == 4 ? kCssHwb : f == 5 ? kCssLab : f == 6 ? kCssLch
                : f == 7 ? kCssOklab : kCssOklch;
    bool none = false;
    double v[4] = {0, 0, 0, 1};
    for (int i = 0; i < count && !bad; ++i) {
        const int hue = hue_index(out.space);
        char kind = i == 3 ? 'a' : i == hue ? 'h' : 'n';
        // Percentages scale to each space's reference range.
        double scale = 1;
        if (i < 3) {
            switch (out.space) {
            case kCssSrgb: scale = 255; break;
            case kCssLab: scale = i == 0 ? 100 : 125; break;
            case kCssLch: scale = i == 0 ? 100 : 150; break;
            case kCssOklab: scale = i == 0 ? 1 : 0.4; break;
            case kCssOklch: scale = i == 0 ? 1 : 0.4; break;
            default: scale = 100; break;  // hsl, hwb: stored 0-1 below
            }
        }
        bad |= !component(parts[i], kind, scale, v[i], none);
        // The legacy forms take neither "none" nor, in hsl(), bare numbers
        // for saturation and lightness; rgb()'s legacy form all numbers or all
        // percentages.
        bad |= none && legacy_form;
        // A colour with a missing component is no legacy one: browsers then
        // interpolate in Oklab by default.
        out.legacy &= !none;
        if (none && i == hue)
            out.hue_missing = true;
        bad |= legacy_form && out.space == kCssHsl && i > 0 && i < 3 && parts[i].type != Token::Percent;
        bad |= legacy_form && out.space == kCssSrgb && i > 0 && i < 3 && parts[i].type != parts[0].type;
    }
    if (bad)
        return fail_stop_at(at, name.view(), "() is not written as CSS writes it");
    if (out.space == kCssSrgb) {
        for (int i = 0; i < 3; ++i)
            out.c[i] = std::clamp(v[i] / 255, 0.0, 1.0);
    } else if (out.space == kCssHsl || out.space == kCssHwb) {
        out.c[0] = v[0];
        out.c[1] = std::clamp(v[1] / 100, 0.0, 1.0);
        out.c[2] = std::clamp(v[2] / 100, 0.0, 1.0);
    } else {
        std::copy(v, v + 3, out.c);
        const double top = out.space == kCssLab || out.space == kCssLch ? 100 : 1;
        out.c[0] = std::clamp(out.c[0], 0.0, top);
        if (out.space == kCssLch || out.space == kCssOklch)
            out.c[1] = std::max(out.c[1], 0.0);
    }
    out.alpha = std::clamp(v[3], 0.0, 1.0);
    return true;
}

bool Reader::color(Color& out)
{
    if (tok_.type == Token::Function)
        return color_function(out);
    if (tok_.type == Token::Hash) {
        uint8_t rgba[4];
        if (!parse_hex_digits(tok_.name.view(), rgba))
            return fail_stop(token_text(tok_), " is no hex colour: #rgb, #rgba, #rrggbb or #rrggbbaa");
        for (int i = 0; i < 3; ++i)
            out.c[i] = rgba[i] / 255.0;
        out.alpha = rgba[3] / 255.0;
        advance();
        return true;
    }
    if (tok_.type == Token::Ident) {
        uint8_t rgb[3];
        if (tok_.name == "currentcolor")
            return fail_stop("currentColor is the colour of the element the gradient stands on: write the colour itself");
        if (tok_.name == "transparent") {
            out.alpha = 0;
        } else if (named_color(tok_.name.view(), rgb)) {
            for (int i = 0; i < 3; ++i)
                out.c[i] = rgb[i] / 255.0;
        } else {
            return fail_stop(token_text(tok_), " is no colour");
        }
        advance();
        return true;
    }
    if (tok_.type == Token::End || at_end_of_entry())
        return fail_stop("a colour is missing");
    return fail_stop(token_text(tok_), " is no colour");
}

bool Reader::position(double& out)
{
    const Token& t = tok_;
    if (t.type == Token::Percent) {
        out = t.value / 100;
    } else if (t.type == Token::Number && t.value == 0) {
        out = 0;
    } else if (t.type == Token::Dimension && shape_ == kConic && degrees_per(t.name) > 0) {
        out = t.value * degrees_per(t.name) / 360;
    } else if (t.type == Token::Dimension && shape_ != kConic) {
        return fail_stop(token_text(t), " is a length, which depends on the size of the box the gradient fills: give "
                                         "the positions in %");
    } else if (t.type == Token::Function && t.name == "calc") {
        return fail_stop("calc() positions are not read: give the positions in %");
    } else {
        return fail_stop(token_text(t), shape_ == kConic ? " is no position (% or an angle)" : " is no position (%)");
    }
    if (!std::isfinite(out) || std::fabs(out) > 1e6)
        return fail_stop(token_text(t), " is too far out");
    advance();
    return true;
}

bool Reader::entry(std::vector<Entry>& entries)
{
    // Counted as drawn: a hint becomes nine stops.
    drawn_ += tok_.type == Token::Percent || tok_.type == Token::Number || tok_.type == Token::Dimension ? 9 : 2;
    if (drawn_ > kMaxCssStops)
        return fail_stop("more than 4096 stops, hints counted as the nine each draws");
    Entry e;
    if (tok_.type == Token::Percent || tok_.type == Token::Number || tok_.type == Token::Dimension) {
        e.hint = e.placed = true;
        if (entries.empty() || entries.back().hint)
            return fail_stop("a hint (a position alone) stands between two colour stops");
        if (!position(e.offset))
            return false;
        entries.push_back(e);
        return true;
    }
    if (!color(e.color))
        return false;
    ++written_;
    for (int i = 0; i < 2 && !at_end_of_entry(); ++i) {
        if (!position(e.offset))
            return false;
        e.placed = true;
        entries.push_back(e);
    }
    if (!e.placed)
        entries.push_back(e);
    return true;
}

bool Reader::read(Gradient& g, bool repeating, size_t function_at)
{
    std::vector<Entry> entries;
    bool stops_started = false;
    for (int arg = 0;; ++arg) {
        stop_ = static_cast<int>(entries.size()) + 1;
        const bool geometry_first = tok_.type == Token::Number || tok_.type == Token::Percent ||
                                    tok_.type == Token::Dimension || (tok_.type == Token::Ident && geometry_word(tok_.name.view()));
        if (!stops_started && arg < geometry_args_ && geometry_first) {
            if (!geometry())
                return false;
        } else {
            stops_started = true;
            stop_ = static_cast<int>(written_) + 1;
            if (!entry(entries))
                return false;
            if (!at_end_of_entry())
                return fail_stop(token_text(tok_), " follows the stop's position: write a stop as a colour and at "
                                                    "most two positions");
        }
        if (tok_.type != Token::Comma)
            break;
        advance();
        if (tok_.type == Token::Close || tok_.type == Token::End)
            return fail(tok_.at, "a stop is missing after the last comma");
    }
    if (lex_.unclosed_comment != SIZE_MAX)
        return fail(0, "");
    // Two stops at least, as browsers count them: "red 0 100%" is two.
    size_t colors = 0;
    for (const Entry& e : entries)
        colors += !e.hint;
    if (colors < 2)
        return fail(function_at, "a gradient needs at least two colour stops");
    if (entries.back().hint)
        return fail(function_at, "a hint (a position alone) stands between two colour stops, not at the end");

    // Positions: the first and last default to 0% and 100%; none stands
    // before an earlier one; runs without one spread evenly.
    if (!entries.front().placed)
        entries.front().placed = true;
    if (!entries.back().placed) {
        entries.back().placed = true;
        entries.back().offset = 1;
    }
    double highest = entries.front().offset;
    for (Entry& e : entries)
        if (e.placed)
            highest = e.offset = std::max(e.offset, highest);
    for (size_t i = 1; i < entries.size();) {
        if (entries[i].placed) {
            ++i;
            continue;
        }
        size_t j = i;
        while (!entries[j].placed)
            ++j;
        const double from = entries[i - 1].offset, step = (entries[j].offset - from) / static_cast<double>(j - i + 1);
        for (size_t k = i; k < j; ++k)
            entries[k].offset = from + step * static_cast<double>(k - i + 1);
        i = j;
    }

    // Colours legacy CSS knows (hex, names, rgb(), hsl(), hwb()) are
    // interpolated in sRGB by default, any other in Oklab, as browsers do.
    if (space_ < 0) {
        space_ = kCssSrgb;
        for (const Entry& e : entries)
            if (!e.hint && !e.color.legacy)
                space_ = kCssOklab;
    }
    g.kind = Gradient::Kind::Css;
    g.css_space = space_;
    g.css_hue = hue_;
    g.css_colors = written_;
    std::vector<CssStop>& stops = g.css;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (!e.hint) {
            stops.push_back(convert(e.color, space_, e.offset));
            continue;
        }
        // A hint bends the blend between its neighbours to reach the middle
        // at the hint: drawn, as browsers draw it, through nine stops on the
        // curve, more of them on the longer side.
        const CssStop left = convert(entries[i - 1].color, space_, entries[i - 1].offset);
        const CssStop right = convert(entries[i + 1].color, space_, entries[i + 1].offset);
        const double dl = e.offset - left.offset, dr = right.offset - e.offset, total = right.offset - left.offset;
        if (std::fabs(dl - dr) < 1e-6)
            continue;
        if (dl < 1e-6 || dr < 1e-6) {
            CssStop s = dl < 1e-6 ? right : left;
            s.offset = e.offset;
            stops.push_back(s);
            continue;
        }
        double at[9];
        for (int y = 0; y < 7; ++y)
            at[dl > dr ? y : y + 2] = dl > dr ? left.offset + dl * (7 + y) / 13 : e.offset + dr * y / 13;
        if (dl > dr) {
            at[7] = e.offset + dr / 3;
            at[8] = e.offset + dr * 2 / 3;
        } else {
            at[0] = left.offset + dl / 3;
            at[1] = left.offset + dl * 2 / 3;
        }
        const double exponent = std::log(0.5) / std::log(dl / total);
        for (double x : at) {
            CssStop s = interpolate(left, right, std::pow((x - left.offset) / total, exponent), space_, hue_);
            s.offset = x;
            stops.push_back(s);
        }
    }
    // The map runs from the first stop to the last, whatever part of the
    // gradient line they cover (of a repeating gradient, one period); stops
    // all at one place keep the line from 0% to 100%. A hard stop at an end
    // inside the line leaves the end colour no width between the stops, yet
    // the browser draws its stripe from there to the line's end: the map
    // then runs on to that end, so that three stripes stay three.
    double first = stops.front().offset, last = stops.back().offset;
    if (last - first > 0) {
        const size_t n = stops.size();
        if (!repeating && stops[1].offset == first && first > 0)
            first = 0;
        if (!repeating && stops[n - 2].offset == last && last < 1)
            last = 1;
        for (CssStop& s : stops)
            s.offset = (s.offset - first) / (last - first);
    }
    return true;
}

}  // namespace

bool holds_css_gradient(const uint8_t* data, size_t size)
{
    Found found;
    size_t comment;
    return find_gradient(reinterpret_cast<const char*>(data), size, found, comment);
}

bool read_css(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out, ReadStatus& status)
{
    if (!check_input_size(size, status))
        return false;
    const char* p = reinterpret_cast<const char*>(data);
    Found found;
    size_t comment = SIZE_MAX;
    if (!find_gradient(p, size, found, comment)) {
        if (comment != SIZE_MAX)
            return status.fail(line_column(p, comment), "a comment opened here is never closed");
        return status.fail("", "no linear-gradient(), radial-gradient() or conic-gradient()");
    }
    Gradient g;
    g.name = stem;
    Reader reader(p, size, found.after, found.shape, found.prefixed && found.shape == kRadial ? 2 : 1, status);
    if (!reader.read(g, found.repeating, found.at))
        return false;
    out.push_back(std::move(g));
    return true;
}

Rgba sample_css(const Gradient& g, double t)
{
    const std::vector<CssStop>& s = g.css;
    if (s.empty())
        return {};
    // Outside the stops (all at one place, or a stripe run on to an end of
    // the line), the nearest one's colour, a missing hue taken from the
    // neighbour as between stops. Within them the last stop at or before t
    // starts the blend, so after a hard stop its second colour shows; at the
    // map's end, where a hard stop has no width left, the colour that arrives
    // there.
    CssStop c = s.front();
    if (s.size() > 1) {
        const double first = s.front().offset, last = s.back().offset;
        if (t < first) {
            c = interpolate(s[0], s[1], 0, g.css_space, g.css_hue);
        } else if (t > last || (t == last && (first == last || last < 1))) {
            c = interpolate(s[s.size() - 2], s.back(), 1, g.css_space, g.css_hue);
        } else if (t == last) {
            const auto at = std::lower_bound(s.begin(), s.end(), t, [](const CssStop& x, double v) { return x.offset < v; });
            c = interpolate(*(at - 1), *at, 1, g.css_space, g.css_hue);
        } else {
            const auto next = std::upper_bound(s.begin(), s.end(), t, [](double v, const CssStop& x) { return v < x.offset; });
            const CssStop& a = *(next - 1);
            c = interpolate(a, *next, (t - a.offset) / (next->offset - a.offset), g.css_space, g.css_hue);
        }
    }
    double lin[3], rgb[3];
    to_linear(g.css_space, c.c, lin);
    Rgba out;
    for (int i = 0; i < 3; ++i)
        rgb[i] = std::clamp(linear_to_srgb(lin[i]), 0.0, 1.0) * std::clamp(c.alpha, 0.0, 1.0);
    out.r = rgb[0];
    out.g = rgb[1];
    out.b = rgb[2];
    return out;
}
