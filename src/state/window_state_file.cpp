/*
 * Converts window states to and from JSON text. Reading is driven by the parser: it calls Reader
 * token by token, and depth_, field_ and value_pending_ tell the handlers what a token belongs to.
 * A handler that returns false stops the parse, and the first message kept in error becomes the
 * failure text. An entry reaches states when its object closes with all its fields seen. Writing
 * builds the text by hand from the same kFieldNames the reader looks up.
 */
#include "state/window_state_file.hpp"

#include "support/text.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

namespace zv::state {

namespace {

using json = nlohmann::json;

// The order matters in three ways: the values index kFieldNames, they number the bits in seen_,
// and is_boolean_field takes everything from Maximized on as a flag. A new field has to change
// both lists and kFieldCount.
enum class Field { Width, Height, X, Y, PrevX, PrevY, Maximized, Visible, Decorated, Fullscreen };
constexpr std::size_t kFieldCount = 10;

// The file's field names, in the order they are written.
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "width",  "height",    "x",       "y",         "prev_x",
    "prev_y", "maximized", "visible", "decorated", "fullscreen",
};

// An unknown name gives nullopt, which later makes the reader skip that member's value.
std::optional<Field> field_named(std::string_view name) {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (kFieldNames[i] == name) return static_cast<Field>(i);
    }
    return std::nullopt;
}

bool is_unsigned_field(Field f) { return f == Field::Width || f == Field::Height; }
bool is_boolean_field(Field f) { return f >= Field::Maximized; }

// Walks the parser's events and builds the map. Depth 0 is outside the
// document, 1 inside the object of labels, 2 inside one entry; anything deeper
// is the value of a member this reader skips.
class Reader final : public nlohmann::json_sax<json> {
  public:
    WindowStateMap states;
    std::string error;

    bool null() override { return scalar_of_other_type(); }
    bool boolean(bool value) override {
        if (!expecting_field()) return skipped_or_fail();
        if (!is_boolean_field(*field_)) return wrong_type();
        store_bool(*field_, value);
        return true;
    }
    bool number_integer(number_integer_t value) override {
        if (!expecting_field()) return skipped_or_fail();
        return store_integer(static_cast<std::int64_t>(value));
    }
    // The parser reports non-negative integers here and negative ones through number_integer.
    bool number_unsigned(number_unsigned_t value) override {
        if (!expecting_field()) return skipped_or_fail();
        // Checked before the cast, since 2^63 and above do not fit in int64_t. A width of
        // 5000000000 passes here and is refused by store_integer.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return out_of_range();
        }
        return store_integer(static_cast<std::int64_t>(value));
    }
    bool number_float(number_float_t, const string_t&) override { return scalar_of_other_type(); }
    bool string(string_t&) override { return scalar_of_other_type(); }
    bool binary(binary_t&) override { return scalar_of_other_type(); }

    bool start_object(std::size_t) override {
        if (depth_ == 0 || depth_ == 1) {
            ++depth_;
            return true;
        }
        return start_nested();
    }
    bool key(string_t& name) override {
        if (depth_ == 1) {
            // A finished entry is already in states when the next label arrives, so this lookup
            // finds a repeated label.
            if (states.contains(name)) return fail_with("window \"" + name + "\" appears twice");
            label_ = name;
            // Starting from a fresh entry and an empty seen_ keeps fields of the previous window
            // from filling gaps in this one.
            entry_ = SavedWindowState{};
            seen_ = 0;
            return true;
        }
        if (depth_ == 2) {
            field_ = field_named(name);
            if (field_) {
                // One bit per field: width is 1, height 2, fullscreen 512.
                const auto bit = 1u << static_cast<unsigned>(*field_);
                if (seen_ & bit) {
                    return fail_with("field \"" + name + "\" of window \"" + label_ +
                                     "\" appears twice");
                }
                seen_ |= bit;
            }
            value_pending_ = true;
            return true;
        }
        return true;  // inside a skipped member
    }
    bool end_object() override {
        if (depth_ == 2) {
            // Ten fields give 1024 - 1 = 1023, all ten bits set.
            if (seen_ != (1u << kFieldCount) - 1)
                return fail_with("window \"" + label_ + "\" lacks a field");
            // label_ is moved from here; the next key at depth 1 assigns it again before it is
            // read.
            states.emplace(std::move(label_), entry_);
        }
        return end_nested();
    }
    bool start_array(std::size_t) override {
        if (depth_ < 2) return fail_with("expected an object");
        return start_nested();
    }
    bool end_array() override { return end_nested(); }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception&) override {
        return fail_with("malformed JSON at byte " + std::to_string(position));
    }

  private:
    // A value directly in an entry, for one of the ten fields.
    bool expecting_field() const { return depth_ == 2 && value_pending_ && field_.has_value(); }

    // Opens an object or array as the value of a skipped member. In {"main":{"extra":{"width":1}}}
    // the inner width arrives at depth 3, so neither key nor number_unsigned takes it for the
    // window's width.
    bool start_nested() {
        if (depth_ == 2) {
            if (!value_pending_) return fail_with("malformed entry");
            if (field_) return wrong_type();
            value_pending_ = false;
        }
        ++depth_;
        return true;
    }
    bool end_nested() {
        --depth_;
        return true;
    }
    // A scalar that is never the right type for a known field.
    bool scalar_of_other_type() {
        if (expecting_field()) return wrong_type();
        return skipped_or_fail();
    }
    // A bare value at the top or in place of an entry, such as {"main": 5}, ends the parse; an
    // unknown member's value just clears value_pending_.
    bool skipped_or_fail() {
        if (depth_ < 2) return fail_with("expected an object");
        if (depth_ == 2) value_pending_ = false;
        return true;
    }
    bool store_integer(std::int64_t value) {
        const Field f = *field_;
        value_pending_ = false;
        if (is_boolean_field(f)) return wrong_type();
        if (is_unsigned_field(f)) {
            // Compared as int64_t, so the full range 0 to 4294967295 can be tested before
            // narrowing.
            if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
                return out_of_range();
            const auto v = static_cast<std::uint32_t>(value);
            (f == Field::Width ? entry_.width : entry_.height) = v;
            return true;
        }
        if (value < std::numeric_limits<std::int32_t>::min() ||
            value > std::numeric_limits<std::int32_t>::max()) {
            return out_of_range();
        }
        const auto v = static_cast<std::int32_t>(value);
        switch (f) {
            case Field::X:
                entry_.x = v;
                break;
            case Field::Y:
                entry_.y = v;
                break;
            case Field::PrevX:
                entry_.prev_x = v;
                break;
            // Only PrevY is left: size and flag fields have returned above.
            default:
                entry_.prev_y = v;
                break;
        }
        return true;
    }
    void store_bool(Field f, bool value) {
        value_pending_ = false;
        switch (f) {
            case Field::Maximized:
                entry_.maximized = value;
                break;
            case Field::Visible:
                entry_.visible = value;
                break;
            case Field::Decorated:
                entry_.decorated = value;
                break;
            default:
                entry_.fullscreen = value;
                break;
        }
    }
    // Reads *field_, so it may be called only while a known field is current; out_of_range has the
    // same condition.
    bool wrong_type() {
        return fail_with("field \"" + std::string(kFieldNames[static_cast<std::size_t>(*field_)]) +
                         "\" of window \"" + label_ + "\" has the wrong type");
    }
    bool out_of_range() {
        return fail_with("field \"" + std::string(kFieldNames[static_cast<std::size_t>(*field_)]) +
                         "\" of window \"" + label_ + "\" is out of range");
    }
    // Returning false lets a handler record the error and stop the parser in one statement; a
    // later message does not replace the first.
    bool fail_with(std::string message) {
        if (error.empty()) error = std::move(message);
        return false;
    }

    int depth_ = 0;
    std::string label_;
    SavedWindowState entry_;
    std::uint32_t seen_ = 0;
    std::optional<Field> field_;
    bool value_pending_ = false;
};

// The value is written as given, without quotes, so it has to be a number, true or false already
// in JSON form.
void append_member(std::string& out, std::string_view name, std::string_view value, bool last) {
    out += "    \"";
    out += name;
    out += "\": ";
    out += value;
    out += last ? "\n" : ",\n";
}

}  // namespace

Result<WindowStateMap> parse_window_state_file(std::string_view text) {
    Reader reader;
    bool ok = false;
    try {
        ok = json::sax_parse(text.begin(), text.end(), &reader);
    } catch (const std::exception& e) {
        return fail(std::string("malformed window-state file: ") + e.what());
    }
    if (!ok) {
        return fail("malformed window-state file: " +
                    (reader.error.empty() ? std::string("unreadable") : reader.error));
    }
    // states is a member of reader, so without the explicit move the map would be copied.
    return std::move(reader.states);
}

Result<std::string> serialize_window_state_file(const WindowStateMap& states) {
    if (states.empty()) return std::string("{}");
    std::string out = "{\n";
    std::size_t n = 0;
    for (const auto& [label, s] : states) {
        if (!text::is_valid_utf8(label)) return fail("window label is not valid UTF-8");
        out += "  ";
        text::append_json_string(out, label);
        out += ": {\n";
        append_member(out, kFieldNames[0], std::to_string(s.width), false);
        append_member(out, kFieldNames[1], std::to_string(s.height), false);
        append_member(out, kFieldNames[2], std::to_string(s.x), false);
        append_member(out, kFieldNames[3], std::to_string(s.y), false);
        append_member(out, kFieldNames[4], std::to_string(s.prev_x), false);
        append_member(out, kFieldNames[5], std::to_string(s.prev_y), false);
        append_member(out, kFieldNames[6], s.maximized ? "true" : "false", false);
        append_member(out, kFieldNames[7], s.visible ? "true" : "false", false);
        append_member(out, kFieldNames[8], s.decorated ? "true" : "false", false);
        append_member(out, kFieldNames[9], s.fullscreen ? "true" : "false", true);
        // JSON allows no comma after the last entry, hence the count.
        out += ++n == states.size() ? "  }\n" : "  },\n";
    }
    out += "}";
    return out;
}

}  // namespace zv::state
