/*
 * Pulls one named integer or string out of a JSON text with nlohmann's SAX interface, without
 * building a document tree. DecodeField turns away blank text, then runs a FieldSax over the rest.
 * The parser's callbacks track the nesting depth and whether the next value belongs to the wanted
 * key, and record either the value or the first type error. A type error does not stop the parse,
 * so a syntax error further on is still found and is the one reported.
 */
#include "server/json_field.h"

#include <limits>

#include <boost/beast/core/string.hpp>

#include "util/json.h"
#include "util/text.h"

namespace vt::server {

namespace {

const char* KindName(FieldKind k) { return k == FieldKind::kInteger ? "int" : "string"; }

class FieldSax : public nlohmann::json_sax<Json> {
 public:
  FieldSax(std::string_view key, FieldKind kind) : key_(key), kind_(kind) {}

  FieldValue value;
  std::string type_error;  // the first one
  std::string syntax_error;

  bool null() override {
    Scalar(nullptr);
    return true;
  }
  bool boolean(bool) override {
    Scalar("bool");
    return true;
  }
  bool number_integer(number_integer_t v) override {
    // Scalar has to run whatever the kind, because it also uses up at_field_ and records a
    // mismatch.
    if (Scalar("number") && kind_ == FieldKind::kInteger) Set(v);
    return true;
  }
  // The parser reports integers without a minus sign here and negative ones through
  // number_integer: 1008 comes this way, -3 the other. 9223372036854775808, one above the int64_t
  // maximum, still fits the unsigned type and has to be caught before the cast.
  bool number_unsigned(number_unsigned_t v) override {
    if (Scalar("number") && kind_ == FieldKind::kInteger) {
      if (v > static_cast<number_unsigned_t>(std::numeric_limits<int64_t>::max())) {
        TypeError("number " + std::to_string(v) + " overflows int");
      } else {
        Set(static_cast<int64_t>(v));
      }
    }
    return true;
  }
  // A fraction or an exponent makes a number a float, so 1008.0 and 1e3 are refused although their
  // values are whole. Integers too large for 64 bits arrive here as well. The message quotes s,
  // the number as it was written.
  bool number_float(number_float_t, const string_t& s) override {
    if (Scalar("number") && kind_ == FieldKind::kInteger) TypeError("number " + s);
    return true;
  }
  bool string(string_t& s) override {
    if (Scalar("string") && kind_ == FieldKind::kString) {
      value.present = true;
      value.text = s;
    }
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    // Container must see the depth before it is raised: 0 means this is the document itself, 1 a
    // value directly inside it. Deeper containers cannot be the field's value.
    if (depth_ <= 1) Container("object");
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    // Only keys of the outermost object are compared, so in {"results":{"code":1008}} the inner
    // key arrives at depth 2 and leaves the flag alone.
    if (depth_ == 1) at_field_ = boost::beast::iequals(k, key_);
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ <= 1) Container("array");
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // A value cut short rather than malformed.
    if (what.find("unexpected end of input") != std::string::npos ||
        what.find("missing closing quote") != std::string::npos) {
      syntax_error = "unexpected EOF";
    } else {
      size_t close = what.find("] ");
      // Drops the library's bracketed exception tag, which ends at the first "] ", and keeps the
      // readable rest.
      syntax_error = close == std::string::npos ? what : what.substr(close + 2);
    }
    return false;
  }

 private:
  // A scalar value: at the top it must be null; inside the object it counts
  // when it belongs to the field. True when it is the field's own value.
  bool Scalar(const char* type) {
    if (depth_ == 0) {
      if (type != nullptr) TypeError(std::string(type) + " into an object");
      return false;
    }
    if (depth_ != 1 || !at_field_) return false;
    // The flag covers one value only and is used up here, before the type is judged.
    at_field_ = false;
    // After {"code":1,"code":null} the field is therefore still present with 1.
    if (type == nullptr) return false;  // null leaves the field as it is
    bool fits = (kind_ == FieldKind::kString && std::string_view(type) == "string") ||
                (kind_ == FieldKind::kInteger && std::string_view(type) == "number");
    if (!fits) WrongType(type);
    return fits;
  }
  void Container(const char* type) {
    if (depth_ == 0) {
      if (std::string_view(type) != "object") TypeError(std::string(type) + " into an object");
      return;
    }
    if (at_field_) {
      at_field_ = false;
      WrongType(type);
    }
  }
  void Set(int64_t v) {
    value.present = true;
    value.integer = v;
  }
  void WrongType(const std::string& type) {
    TypeError(type + " into field " + std::string(key_) + " of type " + KindName(kind_));
  }
  void TypeError(const std::string& what) {
    // Parsing goes on after a type error, so later ones must not replace the first.
    if (type_error.empty()) type_error = "json: cannot unmarshal " + what;
  }

  // Borrowed from DecodeField's caller; the view has to stay valid for the whole parse.
  std::string_view key_;
  FieldKind kind_;
  int depth_ = 0;
  bool at_field_ = false;
};

}  // namespace

Result<FieldValue> DecodeField(std::string_view text, std::string_view key, FieldKind kind,
                               Trailing trailing) {
  // Checked before parsing, since the parser would report blank text as an unexpected end of
  // input, which parse_error words as "unexpected EOF".
  if (TrimSpace(text).empty()) return Error::New("EOF");
  FieldSax sax(key, kind);
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json,
                         trailing == Trailing::kRefuse);
  } catch (const std::exception& e) {
    return Error::New(e.what());
  }
  // Syntax comes first: {"code":"x" with no closing brace gives "unexpected EOF", not the type
  // error that was recorded on the way.
  if (!ok) return Error::New(sax.syntax_error.empty() ? "invalid JSON" : sax.syntax_error);
  if (!sax.type_error.empty()) return Error::New(sax.type_error);
  return sax.value;
}

}  // namespace vt::server
