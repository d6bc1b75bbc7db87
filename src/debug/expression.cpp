/*
 * Evaluates the expressions typed into the debugger, computing values while it parses and building
 * no tree. The lexer hands out one token at a time, and the parser keeps one token of lookahead in
 * token_, climbing operator levels through parse_binary and parse_unary. Names resolve through the
 * debugger's target and its processor, so reads, writes and calls act on the running guest. Two
 * flags keep failures apart: failed_ stops the parse, while call_error_ lets it go on and only
 * turns the final ok to false.
 */
#include "debug/expression.h"

#include "cpu/cpu.h"
#include "debug/breakpoint.h"
#include "debug/debug_target.h"
#include "debug/debugger.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

namespace {

// The codes start above the range of a character, so a single-character operator can serve as its
// own token code.
enum token_code : int {
    tok_end = 0,
    tok_or = 257,
    tok_and = 258,
    tok_eq = 259,
    tok_ne = 260,
    tok_le = 261,
    tok_ge = 262,
    tok_shl = 263,
    tok_shr = 264,
    tok_identifier = 265,
    tok_number = 266,
};

constexpr int max_arguments = 16;

// count may exceed max_arguments, as it tells how many arguments were written; values holds no
// more than the first sixteen.
struct argument_list {
    int count = 0;
    uint32_t values[max_arguments] = {};
};

// The position of an entry in the table is the index that builtin() switches on, so the table and
// that switch must keep the same order. The argument count must match exactly.
struct builtin_function {
    const char* name;
    int arguments;
};

// The functions every expression knows, whatever the processor.
const builtin_function builtin_functions[] = {
    {"read_byte", 1}, {"read_word", 1}, {"read_long", 1}, {"write_byte", 2},
    {"write_word", 2}, {"write_long", 2}, {"print", 1},
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Longest-match scanner over the expression text. Characters that start no
// token (blanks, a lone '=', anything else) are skipped; a newline is copied
// to the console and counts a line.
class expr_lexer {
public:
    // The text is borrowed, not copied: p_ and the views handed out by text() point into it, so it
    // must outlive the lexer.
    explicit expr_lexer(const char* text) : p_(text) {}

    // Fills *value only for a number and *identifier only for a name; other tokens leave both as
    // they were.
    int next(uint32_t* value, std::string* identifier)
    {
        for (;;) {
            char c = *p_;
            if (!c) {
                text_ = {};
                return tok_end;
            }
            const char* start = p_;
            // The prefix counts only when a hex digit follows. A bare "0x" is read as the number 0
            // and then the name "x". Digits beyond eight push out the top ones, so 0x123456789
            // becomes 0x23456789.
            if (c == '0' && p_[1] == 'x' && is_hex_digit(p_[2])) {
                p_ += 2;
                uint32_t v = 0;
                while (is_hex_digit(*p_)) {
                    char h = *p_++;
                    // Setting bit 0x20 folds capitals to small letters: 'B' becomes 'b', which
                    // gives 11.
                    v = v * 16 + uint32_t(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
                }
                *value = v;
                return token(start, tok_number);
            }
            if (is_digit(c)) {
                // Decimal numbers wrap modulo 2^32 past the signed range.
                uint32_t v = 0;
                while (is_digit(*p_))
                    v = v * 10 + uint32_t(*p_++ - '0');
                *value = v;
                return token(start, tok_number);
            }
            if (is_letter(c)) {
                // A colon may continue a name but cannot start one.
                while (is_letter(*p_) || is_digit(*p_) || *p_ == ':')
                    p_++;
                identifier->assign(start, size_t(p_ - start));
                return token(start, tok_identifier);
            }
            static const struct {
                char a, b;
                int code;
            } pairs[] = {{'|', '|', tok_or}, {'&', '&', tok_and}, {'=', '=', tok_eq}, {'!', '=', tok_ne},
                         {'<', '=', tok_le}, {'>', '=', tok_ge}, {'<', '<', tok_shl}, {'>', '>', tok_shr}};
            // Pairs are tried before single characters; otherwise "<=" would come out as '<' and
            // its '=' would be skipped.
            for (const auto& pair : pairs)
                if (c == pair.a && p_[1] == pair.b) {
                    p_ += 2;
                    return token(start, pair.code);
                }
            p_++;
            // The end of the text was handled above, so c is not the zero that strchr would also
            // find.
            if (std::strchr("()+-*/%><^~&|!,", c))
                return token(start, c);
            if (c == '\n') {
                std::fputc('\n', stdout);
                line_++;
            }
        }
    }

    int line() const { return line_; }
    std::string_view text() const { return text_; }

private:
    int token(const char* start, int code)
    {
        // p_ must already stand past the token here, since the distance from start becomes its
        // text in error messages.
        text_ = std::string_view(start, size_t(p_ - start));
        return code;
    }

    const char* p_;
    std::string_view text_;
    int line_ = 1;
};

// One evaluation: a precedence parser that computes each value as its rule
// completes, so functions run in the order their calls complete, left to
// right, and their effects stay even when the text fails further on.
class expr_parser {
public:
    // The first token is read at once, so every parse function can expect token_ to hold the first
    // token it has not used yet.
    expr_parser(debugger* d, const char* text) : debugger_(d), lexer_(text) { advance(); }

    uint32_t parse_line(bool* ok)
    {
        uint32_t value = parse_list();
        // Text left over after a complete expression is an error: "1 2" gives 0 and not 1. After a
        // mere call error the computed value is still returned, with *ok false.
        if (!failed_ && token_ != tok_end)
            syntax_error();
        *ok = !failed_ && !call_error_;
        return failed_ ? 0 : value;
    }

private:
    void advance() { token_ = lexer_.next(&number_, &identifier_); }

    void syntax_error()
    {
        // Only the first failure prints, since the callers unwinding from it may come here again.
        if (!failed_)
            std::printf("parse_error: %s (line %d, at '%.*s') \n", "syntax error", lexer_.line(),
                        int(lexer_.text().size()), lexer_.text().data());
        failed_ = true;
    }

    // The comma evaluates each part for its effects and keeps the last value, so "1,2" is 2. It
    // works at the outermost level only, because brackets call parse_binary directly.
    uint32_t parse_list()
    {
        uint32_t value = parse_binary(0);
        while (!failed_ && token_ == ',') {
            advance();
            value = parse_binary(0);
        }
        return value;
    }

    // Binding levels of the binary operators, loosest first; 0 for tokens
    // that are none.
    static int level_of(int token)
    {
        switch (token) {
        case tok_or: return 1;
        case tok_and: return 2;
        case '|': return 3;
        case '^': return 4;
        case '&': return 5;
        case tok_eq:
        case tok_ne: return 6;
        case '<':
        case '>':
        case tok_le:
        case tok_ge: return 7;
        case tok_shl:
        case tok_shr: return 8;
        case '+':
        case '-': return 9;
        case '*':
        case '/':
        case '%': return 10;
        default: return 0;
        }
    }
    static constexpr int additive_level = 9;
    static constexpr int multiplicative_level = 10;

    // Every operator binds left to right: an operand takes only tighter ones.
    uint32_t parse_binary(int min_level)
    {
        uint32_t left = parse_unary();
        for (;;) {
            if (failed_)
                return 0;
            int op = token_;
            int level = level_of(op);
            if (!level || level < min_level)
                return left;
            advance();
            // Asking for a level one higher leaves operators of the same level to this loop. In
            // 10-4-3 the right operand is just 4, giving 6 and then 3; in 1+2*3 it is 2*3, giving
            // 7.
            uint32_t right = parse_binary(level + 1);
            if (failed_)
                return 0;
            // Both sides have been evaluated by now, so && and || do not short-circuit: 0 &&
            // write_byte(a, 1) still writes.
            left = apply(op, left, right);
        }
    }

    uint32_t parse_unary()
    {
        // Each nesting (a bracket, a unary operator, an argument) takes host
        // stack; a text nested beyond any real use fails like a full stack.
        if (++depth_ > max_depth) {
            if (!failed_)
                std::printf("parse_error: %s (line %d, at '%.*s') \n", "yacc stack overflow", lexer_.line(),
                            int(lexer_.text().size()), lexer_.text().data());
            failed_ = true;
            return 0;
        }
        uint32_t v = parse_unary_operand();
        // The depth is not lowered on the overflow path, which does no harm because failed_ ends
        // the parse there.
        depth_--;
        return v;
    }

    uint32_t parse_unary_operand()
    {
        switch (token_) {
        case '-': {
            // Unary minus binds like binary minus: -a*b is -(a*b), -a+b is (-a)+b.
            advance();
            uint32_t v = parse_binary(multiplicative_level);
            return 0u - v;
        }
        case '~':
            advance();
            // Unlike minus, ~ and ! take a single operand: ~1+2 is (~1)+2, which is 0.
            return ~parse_unary();
        case '!':
            advance();
            return parse_unary() == 0 ? 1 : 0;
        default:
            return parse_primary();
        }
    }

    uint32_t parse_primary()
    {
        if (token_ == tok_number) {
            uint32_t v = number_;
            advance();
            return v;
        }
        if (token_ == '(') {
            advance();
            uint32_t v = parse_binary(0);
            if (failed_)
                return 0;
            if (token_ != ')') {
                syntax_error();
                return 0;
            }
            advance();
            return v;
        }
        if (token_ == tok_identifier) {
            // The name is copied because a later advance overwrites identifier_ when it meets
            // another name, for instance among the arguments.
            std::string name = identifier_;
            advance();
            if (token_ != '(')
                return identifier_value(name);
            advance();
            argument_list args;
            if (token_ != ')') {
                for (;;) {
                    uint32_t v = parse_binary(0);
                    if (failed_)
                        return 0;
                    // Arguments past the sixteenth are counted and dropped.
                    if (args.count < max_arguments)
                        args.values[args.count] = v;
                    args.count++;
                    if (token_ != ',')
                        break;
                    advance();
                }
                if (token_ != ')') {
                    syntax_error();
                    return 0;
                }
            }
            advance();
            return call(name, args);
        }
        syntax_error();
        return 0;
    }

    static uint32_t apply(int op, uint32_t a, uint32_t b)
    {
        // Values travel as unsigned so that +, - and * wrap, while division, right shift and
        // ordering use the signed view. Thus 0xFFFFFFFF < 1 is true, and 0xFFFFFFFF >> 4 stays
        // 0xFFFFFFFF.
        auto sa = int32_t(a), sb = int32_t(b);
        switch (op) {
        case '*': return a * b;
        // Division by zero gives 0; the one overflowing quotient wraps.
        case '/': return sb == 0 ? 0 : (sb == -1 ? 0u - a : uint32_t(sa / sb));
        // A divisor of -1 leaves remainder 0 for every value; answering it directly avoids the
        // overflow of the lowest integer divided by -1.
        case '%': return sb == 0 || sb == -1 ? 0 : uint32_t(sa % sb);
        case '+': return a + b;
        case '-': return a - b;
        // Only the low five bits of the count matter, so 1 << 33 is 2.
        case tok_shl: return a << (b & 31);
        case tok_shr: return uint32_t(sa >> (b & 31));
        case '<': return sa < sb;
        case '>': return sa > sb;
        case tok_le: return sa <= sb;
        case tok_ge: return sa >= sb;
        case tok_eq: return a == b;
        case tok_ne:
            // An inequality also prints both sides, whether or not they differ.
            std::printf("%08x != %08x\n", a, b);
            return a != b;
        case '&': return a & b;
        case '^': return a ^ b;
        case '|': return a | b;
        case tok_and: return a && b;
        case tok_or: return a || b;
        default: return 0;
        }
    }

    // Without a debugger or target, names and calls quietly give 0, while plain arithmetic still
    // works.
    debug_target* target() const { return debugger_ ? debugger_->target : nullptr; }

    // Registers come first and hide a symbol of the same name, then break_addr, then the target's
    // symbols. An unknown name is 0 and does not count as an error.
    uint32_t identifier_value(const std::string& name)
    {
        debug_target* t = target();
        if (!t)
            return 0;
        ::cpu* c = t->cpu();
        for (int i = 0, n = c->register_count(); i < n; i++)
            if (!strcasecmp(c->register_name(i), name.c_str())) {
                uint32_t v;
                c->get_register(i, &v);
                return v;
            }
        if (!strcasecmp(name.c_str(), "break_addr"))
            return break_addr;
        uint32_t v = 0;
        if (t->lookup_symbol(name.c_str(), &v))
            return v;
        return 0;
    }

    // Built-in names win over the target's own functions. A failed call sets call_error_ and gives
    // 0, but parsing goes on, so calls further along the text still run.
    uint32_t call(const std::string& name, const argument_list& args)
    {
        debug_target* t = target();
        if (!t)
            return 0;
        for (int i = 0; i < int(sizeof builtin_functions / sizeof builtin_functions[0]); i++) {
            const builtin_function& f = builtin_functions[i];
            if (strcasecmp(f.name, name.c_str()))
                continue;
            if (args.count != f.arguments) {
                std::printf("parse_error: wrong number of args for '%s', expected %d found %d\n", name.c_str(),
                            f.arguments, args.count);
                call_error_ = true;
                return 0;
            }
            return builtin(i, args.values);
        }
        uint32_t result = 0;
        int count = args.count < max_arguments ? args.count : max_arguments;
        if (!t->call_function(name.c_str(), count, args.values, &result)) {
            std::printf("parse_error: undefined function '%s'\n", name.c_str());
            call_error_ = true;
            return 0;
        }
        return result;
    }

    uint32_t builtin(int index, const uint32_t* a)
    {
        ::cpu* c = target()->cpu();
        switch (index) {
        case 0: return c->read8(a[0]);
        case 1: return c->read16(a[0]);
        case 2: return c->read32(a[0]);
        case 3: write_guest(*c, a[0], a[1], 1); return 0;
        case 4: write_guest(*c, a[0], a[1], 2); return 0;
        case 5: write_guest(*c, a[0], a[1], 4); return 0;
        // print is the remaining index, 6. It passes its argument through and can stand inside a
        // larger expression, whereas the writes give 0.
        default: std::printf("%08x\n", a[0]); return a[0];
        }
    }

    // A write from an expression is a write to guest memory like any other:
    // code compiled over it must be compiled again.
    static void write_guest(::cpu& c, uint32_t address, uint32_t value, uint32_t width)
    {
        if (width == 1)
            c.write8(address, uint8_t(value));
        else if (width == 2)
            c.write16(address, uint16_t(value));
        else
            c.write32(address, value);
        // Invalidation covers the whole aligned word around the masked address: a byte written at
        // 0x1003 drops code for 0x1000 up to 0x1004.
        uint32_t masked = address & c.window.addr_mask;
        invalidate_code_range(c, masked & ~3u, (masked & ~3u) + 4);
    }

    debugger* debugger_;
    expr_lexer lexer_;
    int token_ = tok_end;
    uint32_t number_ = 0;
    std::string identifier_;
    bool failed_ = false;
    bool call_error_ = false;
    int depth_ = 0;
    static constexpr int max_depth = 500;
};

} // namespace

uint32_t evaluate_expression_ok(debugger* d, const char* text, bool* ok)
{
    *ok = true;
    // Null and empty text leave *ok true and never build a parser.
    if (!text || !*text)
        return 0;
    expr_parser parser(d, text);
    return parser.parse_line(ok);
}

uint32_t evaluate_expression(debugger* d, const char* text)
{
    bool ok;
    return evaluate_expression_ok(d, text, &ok);
}
