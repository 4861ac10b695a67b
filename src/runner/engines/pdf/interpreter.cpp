/*
 * Reads a content stream token by token, collecting operands until an operator arrives, applying
 * it and clearing them. Text operators append decoded strings to the output, and positioning
 * operators add a line break or a space depending on how far the position moves. Drawing a form
 * runs a nested interpreter whose text is appended to the caller's. All levels share the context,
 * and with it the work allowance, the length limit and the record of which objects are forms.
 */
#include "runner/engines/pdf/interpreter.hpp"

#include <cmath>
#include <vector>

#include "core/unicode_class.hpp"
#include "core/utf8.hpp"
#include "runner/engines/pdf/content_tokens.hpp"
#include "runner/engines/pdf/dict.hpp"
#include "runner/engines/pdf/fonts.hpp"
#include "runner/engines/pdf/objects.hpp"
#include "runner/engines/pdf/resources.hpp"
#include "runner/engines/pdf/text_decode.hpp"

namespace mendrel::runner::pdf {

namespace {

// The string must not be empty; `space` checks that first.
bool ends_with_white_space(const std::string& out) {
    const unsigned char last = static_cast<unsigned char>(out.back());
    if (last < 0x80) return last == ' ' || (last >= 0x09 && last <= 0x0D);
    // Steps back over UTF-8 continuation bytes to the lead byte: for E3 80 80 (U+3000) it moves
    // two bytes back and decodes from E3.
    size_t start = out.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(out[start]) & 0xC0) == 0x80) --start;
    size_t pos = start;
    auto c = utf8::decode(out, pos);
    return c && unicode::is_white_space(*c);
}

class Interpreter {
public:
    // A nested interpreter starts with its own operands, no font and no text object; `collected`
    // tells it how much text already exists outside it.
    Interpreter(const ResourceMaps& maps, ContentContext& context, int depth, uint64_t collected)
        : maps_(maps), context_(context), depth_(depth), collected_(collected) {}

    // Can be used once per instance, because the text is moved out at the end.
    std::string run(std::string_view content) {
        ContentLexer lexer(content, &context_.budget.work_left);
        while (!full()) {
            auto token = lexer.next();
            if (!token) break;
            if (const PdfOperator* op = token->op()) {
                apply(op->text);
                // Cleared after unknown operators as well, so their operands cannot reach the next
                // one. Past 64 operands the newer ones are dropped, not the older.
                stack_.clear();
            } else if (stack_.size() < kOperandStack) {
                stack_.push_back(std::move(*token));
            }
        }
        if (lexer.out_of_work()) context_.budget.hit(Bound::ContentWork);
        return std::move(out_);
    }

private:
    bool full() const { return collected_ + out_.size() >= context_.stop_at; }
    // The length this stream's text may grow to.
    size_t room() const {
        // Keeps the subtraction from wrapping when the limit has already been reached.
        if (collected_ >= context_.stop_at) return 0;
        const uint64_t room = context_.stop_at - collected_;
        return room > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(room);
    }

    void line_break() {
        if (!out_.empty() && out_.back() != '\n') out_.push_back('\n');
    }
    void space() {
        if (!out_.empty() && !ends_with_white_space(out_)) out_.push_back(' ');
    }
    void show(const ContentToken& token) {
        const PdfString* s = token.string();
        if (!s) return;
        // Used until a font is selected and whenever the selected name gave none.
        static const PdfFont kDefaultFont;
        decode_text_string(font_ ? *font_ : kDefaultFont, s->bytes, out_, room());
    }
    std::optional<ContentToken> pop() {
        if (stack_.empty()) return std::nullopt;
        ContentToken t = std::move(stack_.back());
        stack_.pop_back();
        return t;
    }
    // The last two operands when both are numbers.
    bool last_two_numbers(double& a, double& b) const {
        if (stack_.size() < 2) return false;
        const double* x = stack_[stack_.size() - 2].number();
        const double* y = stack_.back().number();
        if (!x || !y) return false;
        a = *x;
        b = *y;
        return true;
    }

    // Packs two letters into one number usable as a case label: "Tj" is 0x54 and 0x6A, giving
    // 0x546A.
    static constexpr int code(char a, char b) { return static_cast<unsigned char>(a) << 8 | static_cast<unsigned char>(b); }

    void apply(std::string_view op) {
        if (op.size() == 1) {
            // Both operators have the string as their last operand, so the spacing numbers that
            // come before it with the double quote are ignored.
            if (op[0] == '\'' || op[0] == '"') show_on_next_line();
            return;
        }
        if (op.size() != 2) return;
        switch (code(op[0], op[1])) {
            case code('B', 'T'):
                in_text_ = true;
                has_position_ = false;
                // Unlike line_break, this adds nothing after a space either.
                if (!out_.empty() && out_.back() != '\n' && out_.back() != ' ') out_.push_back('\n');
                break;
            case code('E', 'T'):
                in_text_ = false;
                has_position_ = false;
                line_break();
                break;
            case code('T', 'f'):
                // In "/F1 12 Tf" the name is the second operand from the top; the size is not
                // used. This works outside a text object too, and the font carries over to the
                // next one.
                if (stack_.size() >= 2)
                    if (const PdfName* name = stack_[stack_.size() - 2].name()) font_ = maps_.font(name->text);
                break;
            case code('T', 'j'):
                if (!in_text_) break;
                if (auto t = pop()) show(*t);
                break;
            case code('T', 'J'): show_array(); break;
            case code('T', '*'):
                if (in_text_) line_break();
                break;
            case code('T', 'd'):
            case code('T', 'D'): move_text(); break;
            case code('T', 'm'): set_matrix(); break;
            case code('D', 'o'): draw(); break;
            default: break;
        }
    }

    void show_on_next_line() {
        if (!in_text_) return;
        line_break();
        if (auto t = pop()) show(*t);
    }

    void show_array() {
        if (!in_text_) return;
        auto t = pop();
        if (!t || !t->array()) return;
        for (const ContentToken& element : *t->array()) {
            // `run` tests the limit between tokens, and a whole array is one token, so it is
            // tested again here.
            if (full()) break;
            if (element.string()) show(element);
            else if (const double* n = element.number(); n && *n <= -120) space();
        }
    }

    void move_text() {
        double tx = 0, ty = 0;
        if (!in_text_ || !last_two_numbers(tx, ty)) return;
        // The vertical move is tested first: "5 -12 Td" gives a line break and no space, "5 0 Td"
        // a space.
        if (std::fabs(ty) > 0.1) line_break();
        else if (std::fabs(tx) > 1) space();
    }

    void set_matrix() {
        double e = 0, f = 0;
        if (!in_text_ || stack_.size() < 6 || !last_two_numbers(e, f)) return;
        // The first matrix after "BT" is only recorded. After that, `f` going from 700 to 688
        // breaks the line, while `e` going from 100 to 140 with `f` unchanged adds a space.
        if (has_position_) {
            if (std::fabs(f - last_f_) > 1) line_break();
            else if (std::fabs(e - last_e_) > 1) space();
        }
        last_e_ = e;
        last_f_ = f;
        has_position_ = true;
    }

    void draw() {
        // This also ends a form that draws itself: the interpreter at depth 8 ignores "Do".
        if (depth_ > kFormDepth) return;
        auto t = pop();
        if (!t || !t->name()) return;
        auto number = maps_.xobject(t->name()->text);
        if (!number) return;
        const PdfObject* form = context_.table.find(*number);
        if (!form || !form->stream || !is_form(*form)) return;
        // The extra 1 leaves room for the line break added before the form's text. The form
        // resolves names through the same `maps_` as its caller.
        std::string text = Interpreter(maps_, context_, depth_ + 1, collected_ + out_.size() + 1).run(*form->stream);
        if (text.empty()) return;
        line_break();
        out_ += text;
    }

    bool is_form(const PdfObject& object) {
        // The new entry starts as false and is settled right away; later draws of the object skip
        // the dictionary search.
        auto [it, added] = context_.forms.try_emplace(object.number, false);
        if (added) it->second = dict_has_name(object.dict, "Subtype", "Form");
        return it->second;
    }

    const ResourceMaps& maps_;
    ContentContext& context_;
    const int depth_;
    const uint64_t collected_;
    std::vector<ContentToken> stack_;
    const PdfFont* font_ = nullptr;
    bool in_text_ = false;
    bool has_position_ = false;
    double last_e_ = 0, last_f_ = 0;
    std::string out_;
};

}  // namespace

std::string interpret_content(std::string_view content, const ResourceMaps& maps, ContentContext& context, int depth,
                              uint64_t collected) {
    return Interpreter(maps, context, depth, collected).run(content);
}

}  // namespace mendrel::runner::pdf
