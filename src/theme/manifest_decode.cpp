// Decoding theme.json. Keys are taken in document order, so a later duplicate
// wins even when it is spelled in other letter case; a key matches a field
// exactly or regardless of case; unknown keys are skipped whatever they hold.
#include <string>

#include "theme/manifest.h"
#include "util/text.h"

namespace vt::theme {

namespace {

enum class Field {
  kNone,
  kName,
  kLabel,
  kVersion,
  kDescription,
  kOverlay,
  kRequiresOS,
  kBase,
  kInject
};

// The fields that hold a list of strings.
bool IsList(Field f) { return f == Field::kOverlay || f == Field::kInject; }

// Letter-case-insensitive equality with an ASCII field name, with the two
// non-ASCII letters that fold to ASCII ones (long s, Kelvin sign).
bool FoldEqual(std::string_view key, std::string_view field) {
  size_t j = 0;
  for (size_t i = 0; i < key.size();) {
    Rune r = DecodeRune(key, i);
    i += r.size;
    uint32_t c = r.value;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c == 0x17F) c = 's';
    if (c == 0x212A) c = 'k';
    if (j >= field.size() || c != static_cast<unsigned char>(field[j])) return false;
    ++j;
  }
  return j == field.size();
}

Field FieldOf(std::string_view key) {
  static const std::pair<const char*, Field> kFields[] = {
      {"name", Field::kName},       {"label", Field::kLabel},
      {"version", Field::kVersion}, {"description", Field::kDescription},
      {"overlay", Field::kOverlay}, {"requires_os", Field::kRequiresOS},
      {"base", Field::kBase},       {"inject", Field::kInject},
  };
  for (const auto& [name, field] : kFields) {
    if (key == name) return field;
  }
  for (const auto& [name, field] : kFields) {
    if (FoldEqual(key, name)) return field;
  }
  return Field::kNone;
}

class ManifestSax {
 public:
  using string_t = std::string;
  using binary_t = Json::binary_t;

  Manifest manifest;
  std::string type_error;
  std::string syntax_error;

  bool null() { return Value("null", true); }
  bool boolean(bool) { return Value("bool", false); }
  bool number_integer(Json::number_integer_t) { return Value("number", false); }
  bool number_unsigned(Json::number_unsigned_t) { return Value("number", false); }
  bool number_float(Json::number_float_t, const string_t&) { return Value("number", false); }
  bool binary(binary_t&) { return Value("binary", false); }
  bool string(string_t& s) {
    if (depth_ == 1 && field_ != Field::kNone && !IsList(field_)) {
      *StringField() = s;
      return true;
    }
    if (depth_ == 2 && in_list_) {
      List()->push_back(s);
      return true;
    }
    return Value("string", false);
  }
  bool start_object(std::size_t) {
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    Mismatch("object");
    ++depth_;
    return true;
  }
  bool key(string_t& k) {
    if (depth_ == 1) field_ = FieldOf(k);
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 1 && IsList(field_)) {
      List()->clear();
      in_list_ = true;
    } else {
      Mismatch("array");
    }
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    if (depth_ == 1) in_list_ = false;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (size_t close = what.find("] ");
        what.rfind("[json.exception", 0) == 0 && close != what.npos) {
      what = what.substr(close + 2);
    }
    syntax_error = what;
    return false;
  }

 private:
  std::string* StringField() {
    switch (field_) {
      case Field::kName:
        return &manifest.Name;
      case Field::kLabel:
        return &manifest.Label;
      case Field::kVersion:
        return &manifest.Version;
      case Field::kDescription:
        return &manifest.Description;
      case Field::kRequiresOS:
        return &manifest.RequiresOS;
      case Field::kBase:
        return &manifest.Base;
      default:
        return nullptr;
    }
  }

  std::vector<std::string>* List() {
    return field_ == Field::kInject ? &manifest.Inject : &manifest.Overlay;
  }

  // A scalar value: null leaves a text field as it is and empties a list
  // field (or adds an empty item inside it); other kinds that do not fit
  // the field are a type error.
  bool Value(const char* kind, bool is_null) {
    if (depth_ == 0) {
      if (!is_null) Mismatch(kind);
      return true;
    }
    if (depth_ == 1) {
      if (field_ == Field::kNone) return true;
      if (is_null) {
        if (IsList(field_)) List()->clear();
        return true;
      }
      Mismatch(kind);
      return true;
    }
    if (depth_ == 2 && in_list_) {
      if (is_null) {
        List()->emplace_back();
      } else {
        Mismatch(kind);
      }
    }
    return true;
  }

  void Mismatch(const char* kind) {
    if (!type_error.empty()) return;
    if (depth_ == 0) {
      type_error = std::string("cannot unmarshal ") + kind + " into a manifest object";
      return;
    }
    if (depth_ >= 2 && !in_list_) return;  // inside a value already refused
    if (depth_ == 1 && field_ == Field::kNone) return;
    const char* name = "overlay";
    const char* want = in_list_ ? "string" : (IsList(field_) ? "[]string" : "string");
    switch (field_) {
      case Field::kName:
        name = "name";
        break;
      case Field::kLabel:
        name = "label";
        break;
      case Field::kVersion:
        name = "version";
        break;
      case Field::kDescription:
        name = "description";
        break;
      case Field::kRequiresOS:
        name = "requires_os";
        break;
      case Field::kBase:
        name = "base";
        break;
      case Field::kInject:
        name = "inject";
        break;
      default:
        break;
    }
    type_error =
        std::string("cannot unmarshal ") + kind + " into field " + name + " of type " + want;
  }

  int depth_ = 0;
  Field field_ = Field::kNone;
  bool in_list_ = false;
};

}  // namespace

Result<Manifest> ParseManifest(std::string_view text) {
  ManifestSax sax;
  bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                            /*strict=*/true);
  if (!ok) return Error::New(sax.syntax_error.empty() ? "syntax error" : sax.syntax_error);
  if (!sax.type_error.empty()) return Error::New(sax.type_error);
  return sax.manifest;
}

}  // namespace vt::theme
