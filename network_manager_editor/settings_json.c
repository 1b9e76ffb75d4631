// SPDX-License-Identifier: Apache-2.0
// A small JSON reader of its own, rather than a library's: the settings must
// be read as the launcher reads them, and general parsers wrap integers past
// 64 bits and cut texts at an escaped NUL without saying so.
#include "settings_json.h"

#include <string.h>

// Deeper nesting than any settings file has; it bounds the reader's stack.
#define MAX_DEPTH 512

// Turns settings text into a QuilmareTunnelSettings and back. Parsing is a recursive descent over
// a Reader, whose `at` is the offset of the next byte: quilmare_settings_parse checks the
// encoding, read_members walks the top-level object, and take_member stores the members it knows,
// while nested values are only checked for syntax. A function that returns FALSE has already set
// the error, so its callers just pass the FALSE up. Writing builds the document in one buffer,
// with append_string escaping each text.
typedef struct {
  const char *text;
  gsize length;
  gsize at;
  GError **error;
} Reader;

// VALUE_OTHER is zero, so a zeroed Value starts there. Null, arrays, objects and numbers with a
// fraction or exponent leave it there, which makes take_member choose the default.
typedef enum { VALUE_OTHER, VALUE_STRING, VALUE_INTEGER, VALUE_INTEGER_OUT_OF_RANGE, VALUE_BOOLEAN } ValueKind;

// `string` is a buffer lent by read_members for a top-level member. When it is NULL, a string is
// checked but its text is not kept.
typedef struct {
  ValueKind kind;
  GString *string;  // VALUE_STRING
  gboolean has_nul;
  gint64 integer;
  gboolean boolean;
} Value;

// Returns FALSE so that callers can write `return fail(...)`. Offsets count from 0 but the message
// counts from 1: a fault at the very first byte is reported as byte 1.
static gboolean fail(Reader *reader, const char *what) {
  g_set_error(reader->error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "not JSON: %s at byte %" G_GSIZE_FORMAT, what,
              reader->at + 1);
  return FALSE;
}

static void skip_space(Reader *reader) {
  // strchr also matches its string's terminator, so a zero byte has to be ruled out separately or
  // it would count as white space.
  while (reader->at < reader->length && strchr(" \t\n\r", reader->text[reader->at]) != NULL &&
         reader->text[reader->at] != '\0') {
    reader->at++;
  }
}

static gboolean literal(Reader *reader, const char *word) {
  const gsize size = strlen(word);
  // `at` never passes `length`, so the subtraction cannot wrap, and memcmp runs only when enough
  // bytes are left. What follows the word is the caller's to judge: in `truex` the x is refused
  // there.
  if (reader->length - reader->at < size || memcmp(reader->text + reader->at, word, size) != 0) {
    return fail(reader, "an unknown word");
  }
  reader->at += size;
  return TRUE;
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static gboolean read_hex4(Reader *reader, gunichar *unit) {
  if (reader->length - reader->at < 4) return fail(reader, "a \\u escape cut short");
  *unit = 0;
  // Each digit shifts the earlier ones up by four bits: 00e9 gives 0, 0, 14, then 14 * 16 + 9 =
  // 233. `at` moves only after all four are good, so an error points at the first digit.
  for (int index = 0; index < 4; index++) {
    const int digit = hex_digit(reader->text[reader->at + index]);
    if (digit < 0) return fail(reader, "a \\u escape that is not hexadecimal");
    *unit = *unit * 16 + (gunichar)digit;
  }
  reader->at += 4;
  return TRUE;
}

// A string, the opening quote next; its text into `out` when not NULL.
static gboolean read_string(Reader *reader, GString *out, gboolean *has_nul) {
  reader->at++;
  while (reader->at < reader->length) {
    const unsigned char c = (unsigned char)reader->text[reader->at];
    if (c == '"') {
      reader->at++;
      return TRUE;
    }
    if (c < 0x20) return fail(reader, "a control character in a string");
    // Bytes of multi-byte characters are copied one at a time. The text is known to be UTF-8,
    // where no such byte can equal a quote or a backslash.
    if (c != '\\') {
      if (out) g_string_append_c(out, (char)c);
      reader->at++;
      continue;
    }
    reader->at++;
    // A backslash as the last byte leaves nothing to escape, so it ends as a string not ended.
    if (reader->at >= reader->length) break;
    const char escape = reader->text[reader->at++];
    const char *simple = strchr("\"\\/bfnrt", escape);
    if (simple != NULL && escape != '\0') {
      static const char decoded[] = "\"\\/\b\f\n\r\t";
      if (out) g_string_append_c(out, decoded[simple - "\"\\/bfnrt"]);
      continue;
    }
    if (escape != 'u') return fail(reader, "an unknown escape in a string");
    gunichar unit = 0;
    if (!read_hex4(reader, &unit)) return FALSE;
    // A low half is legal only straight after a high one, and the branch below consumes it there,
    // so one met here stands alone.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(reader, "a lone surrogate in a string");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      gunichar low = 0;
      if (reader->length - reader->at < 2 || reader->text[reader->at] != '\\' || reader->text[reader->at + 1] != 'u') {
        return fail(reader, "a lone surrogate in a string");
      }
      reader->at += 2;
      if (!read_hex4(reader, &low)) return FALSE;
      if (low < 0xDC00 || low > 0xDFFF) return fail(reader, "a lone surrogate in a string");
      // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    // Noted rather than refused, because the escape is valid JSON. It matters only to callers that
    // go on to treat the text as a C string, which would end at the NUL.
    if (unit == 0 && has_nul) *has_nul = TRUE;
    if (out) g_string_append_unichar(out, unit);
  }
  return fail(reader, "a string not ended");
}

// False at the end of the text too, so the digit loops need no bounds check of their own.
static gboolean is_digit(Reader *reader) {
  return reader->at < reader->length && reader->text[reader->at] >= '0' && reader->text[reader->at] <= '9';
}

static gboolean read_number(Reader *reader, Value *value) {
  const gsize start = reader->at;
  if (reader->text[reader->at] == '-') reader->at++;
  if (!is_digit(reader)) return fail(reader, "a number without digits");
  // A leading zero stands alone. For 012 only the 0 is taken, and the caller then refuses the 1 as
  // a character out of place.
  if (reader->text[reader->at] == '0') {
    reader->at++;
  } else {
    while (is_digit(reader)) reader->at++;
  }
  gboolean integer = TRUE;
  if (reader->at < reader->length && reader->text[reader->at] == '.') {
    integer = FALSE;
    reader->at++;
    if (!is_digit(reader)) return fail(reader, "a fraction without digits");
    while (is_digit(reader)) reader->at++;
  }
  if (reader->at < reader->length && (reader->text[reader->at] == 'e' || reader->text[reader->at] == 'E')) {
    integer = FALSE;
    reader->at++;
    if (reader->at < reader->length && (reader->text[reader->at] == '+' || reader->text[reader->at] == '-')) {
      reader->at++;
    }
    if (!is_digit(reader)) return fail(reader, "an exponent without digits");
    while (is_digit(reader)) reader->at++;
  }
  // A number such as 443.0 or 4e2 is valid JSON but keeps VALUE_OTHER, so it never counts as a
  // port.
  if (!integer) return TRUE;
  g_autofree char *digits = g_strndup(reader->text + start, reader->at - start);
  // The conversion fails instead of wrapping: 9223372036854775808, one past the largest gint64,
  // becomes VALUE_INTEGER_OUT_OF_RANGE. That is no syntax error, and the port then takes its
  // default.
  value->kind = g_ascii_string_to_signed(digits, 10, G_MININT64, G_MAXINT64, &value->integer, NULL)
                    ? VALUE_INTEGER
                    : VALUE_INTEGER_OUT_OF_RANGE;
  return TRUE;
}

static gboolean read_value(Reader *reader, Value *value, int depth);

static gboolean read_members(Reader *reader, int depth, QuilmareTunnelSettings *settings);

static gboolean read_array(Reader *reader, int depth) {
  reader->at++;
  skip_space(reader);
  if (reader->at < reader->length && reader->text[reader->at] == ']') {
    reader->at++;
    return TRUE;
  }
  for (;;) {
    // Elements get no string buffer, since nothing inside an array is kept.
    Value element = {0};
    if (!read_value(reader, &element, depth + 1)) return FALSE;
    skip_space(reader);
    if (reader->at >= reader->length) return fail(reader, "an array not ended");
    const char next = reader->text[reader->at++];
    if (next == ']') return TRUE;
    if (next != ',') {
      // Steps back onto the offending character so that the reported position is its own.
      reader->at--;
      return fail(reader, "a character where , or ] belongs");
    }
    // After a comma a value must follow, so `[1,]` fails in read_value at the bracket.
    skip_space(reader);
  }
}

static gboolean read_value(Reader *reader, Value *value, int depth) {
  // Checked before going deeper, as arrays and objects call back into this function with depth +
  // 1. Depth 512 is still read, 513 is refused.
  if (depth > MAX_DEPTH) return fail(reader, "values nested too deeply");
  if (reader->at >= reader->length) return fail(reader, "the end where a value belongs");
  switch (reader->text[reader->at]) {
    case '{':
      // NULL settings keep a nested "port" from being taken for the top-level one.
      return read_members(reader, depth, NULL);
    case '[':
      return read_array(reader, depth);
    case '"':
      if (value->string) {
        value->kind = VALUE_STRING;
        return read_string(reader, value->string, &value->has_nul);
      }
      return read_string(reader, NULL, NULL);
    case 't':
      value->kind = VALUE_BOOLEAN;
      value->boolean = TRUE;
      return literal(reader, "true");
    case 'f':
      value->kind = VALUE_BOOLEAN;
      value->boolean = FALSE;
      return literal(reader, "false");
    case 'n':
      return literal(reader, "null");
    default:
      if (reader->text[reader->at] == '-' || is_digit(reader)) return read_number(reader, value);
      return fail(reader, "a character where a value belongs");
  }
}

// Stores one top-level member. It fails only for a NUL in one of the seven texts; a name it does
// not know is ignored and counts as success.
static gboolean take_member(Reader *reader, QuilmareTunnelSettings *settings, const char *name, Value *value) {
  struct {
    const char *name;
    char **field;
  } texts[] = {
      {QUILMARE_KEY_ADDRESS, &settings->address}, {QUILMARE_KEY_UUID, &settings->uuid},
      {QUILMARE_KEY_PUBLIC_KEY, &settings->public_key}, {QUILMARE_KEY_SHORT_ID, &settings->short_id},
      {QUILMARE_KEY_SNI, &settings->sni}, {QUILMARE_KEY_FLOW, &settings->flow},
      {QUILMARE_KEY_SECURITY, &settings->security},
  };
  // A later member of the same name counts whatever its kind, as a JSON
  // object keeps the last; a member of another kind gives the default.
  for (gsize index = 0; index < G_N_ELEMENTS(texts); index++) {
    if (strcmp(name, texts[index].name) != 0) continue;
    if (value->kind == VALUE_STRING && value->has_nul) {
      g_set_error(reader->error, G_FILE_ERROR, G_FILE_ERROR_INVAL,
                  "\"%s\" holds a NUL character, which a profile cannot hold", name);
      return FALSE;
    }
    // The field already owns a string, either the default from init or the text of an earlier
    // duplicate.
    g_free(*texts[index].field);
    if (value->kind == VALUE_STRING) {
      *texts[index].field = g_strdup(value->string->str);
    } else {
      *texts[index].field = g_strdup(strcmp(name, QUILMARE_KEY_SECURITY) == 0 ? QUILMARE_DEFAULT_SECURITY : "");
    }
    return TRUE;
  }
  if (strcmp(name, QUILMARE_KEY_PORT) == 0) {
    // The range is not checked here: 70000 is stored as it is, and
    // quilmare_tunnel_settings_problem reports it.
    settings->port = value->kind == VALUE_INTEGER ? value->integer : QUILMARE_DEFAULT_PORT;
  } else if (strcmp(name, QUILMARE_KEY_ALLOW_INSECURE) == 0) {
    settings->allow_insecure = value->kind == VALUE_BOOLEAN && value->boolean;
  }
  return TRUE;
}

// An object, the opening brace next; its members taken into `settings` when
// it is the top-level one.
static gboolean read_members(Reader *reader, int depth, QuilmareTunnelSettings *settings) {
  reader->at++;
  skip_space(reader);
  if (reader->at < reader->length && reader->text[reader->at] == '}') {
    reader->at++;
    return TRUE;
  }
  for (;;) {
    // This also refuses a trailing comma, as in `{"port":1,}`, because the loop comes back here
    // after each comma.
    if (reader->at >= reader->length || reader->text[reader->at] != '"') {
      return fail(reader, "a character where a member's name belongs");
    }
    g_autoptr(GString) name = g_string_new(NULL);
    gboolean name_has_nul = FALSE;
    if (!read_string(reader, name, &name_has_nul)) return FALSE;
    skip_space(reader);
    if (reader->at >= reader->length || reader->text[reader->at] != ':') {
      return fail(reader, "a character where : belongs");
    }
    reader->at++;
    skip_space(reader);
    // The buffer lives for one member only; take_member copies what it keeps.
    g_autoptr(GString) text = settings ? g_string_new(NULL) : NULL;
    Value value = {.kind = VALUE_OTHER, .string = text};
    if (!read_value(reader, &value, depth + 1)) return FALSE;
    // A name with a NUL is none of the nine, whatever precedes it.
    if (settings && !name_has_nul && !take_member(reader, settings, name->str, &value)) return FALSE;
    skip_space(reader);
    if (reader->at >= reader->length) return fail(reader, "an object not ended");
    const char next = reader->text[reader->at++];
    if (next == '}') return TRUE;
    if (next != ',') {
      reader->at--;
      return fail(reader, "a character where , or } belongs");
    }
    skip_space(reader);
  }
}

gboolean quilmare_settings_parse(const char *bytes, gsize length, QuilmareTunnelSettings *settings, GError **error) {
  if (!g_utf8_validate_len(bytes, length, NULL)) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "not JSON: not UTF-8 text");
    return FALSE;
  }
  Reader reader = {.text = bytes, .length = length, .at = 0, .error = error};
  if (length >= 3 && memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) reader.at = 3;
  skip_space(&reader);
  if (reader.at >= length) return fail(&reader, "no value");
  // Members gather here, so a failure halfway leaves the caller's struct untouched. On success the
  // strings pass to `*settings` by plain assignment, which does not free what it held before.
  QuilmareTunnelSettings read;
  quilmare_tunnel_settings_init(&read);
  gboolean parsed;
  gboolean is_object = reader.text[reader.at] == '{';
  if (is_object) {
    parsed = read_members(&reader, 0, &read);
  } else {
    // Any other value is still read to its end, so broken text gets its syntax error and only
    // well-formed text such as `[1]` is called not an object.
    Value value = {0};
    parsed = read_value(&reader, &value, 0);
  }
  if (parsed) {
    skip_space(&reader);
    if (reader.at < length) parsed = fail(&reader, "more after the value");
  }
  if (parsed && !is_object) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "not a JSON object");
    parsed = FALSE;
  }
  if (!parsed) {
    quilmare_tunnel_settings_clear(&read);
    return FALSE;
  }
  *settings = read;
  return TRUE;
}

static gboolean append_string(GString *out, const char *name, const char *text, GError **error) {
  if (!g_utf8_validate(text, -1, NULL)) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "%s is not UTF-8 text", name);
    return FALSE;
  }
  g_string_append_c(out, '"');
  // Read as unsigned so that bytes from 0x80 up do not turn negative and pass for control
  // characters.
  for (const unsigned char *c = (const unsigned char *)text; *c != '\0'; c++) {
    switch (*c) {
      case '"':
        g_string_append(out, "\\\"");
        break;
      case '\\':
        g_string_append(out, "\\\\");
        break;
      case '\n':
        g_string_append(out, "\\n");
        break;
      case '\r':
        g_string_append(out, "\\r");
        break;
      case '\t':
        g_string_append(out, "\\t");
        break;
      default:
        // The other control characters as escapes; the rest, UTF-8 included, as it is.
        if (*c < 0x20 || *c == 0x7F) {
          g_string_append_printf(out, "\\u%04x", *c);
        } else {
          g_string_append_c(out, (char)*c);
        }
    }
  }
  g_string_append_c(out, '"');
  return TRUE;
}

char *quilmare_settings_to_json(const QuilmareTunnelSettings *settings, GError **error) {
  const struct {
    const char *name;
    const char *value;
  } texts[] = {
      {QUILMARE_KEY_ADDRESS, settings->address}, {QUILMARE_KEY_UUID, settings->uuid},
      {QUILMARE_KEY_PUBLIC_KEY, settings->public_key}, {QUILMARE_KEY_SHORT_ID, settings->short_id},
      {QUILMARE_KEY_SNI, settings->sni}, {QUILMARE_KEY_FLOW, settings->flow},
      {QUILMARE_KEY_SECURITY, settings->security},
  };
  g_autoptr(GString) out = g_string_new("{\n");
  for (gsize index = 0; index < G_N_ELEMENTS(texts); index++) {
    g_string_append_printf(out, "  \"%s\": ", texts[index].name);
    if (!append_string(out, texts[index].name, texts[index].value, error)) return NULL;
    // A comma is right even after the last text, because the port and allowInsecure always follow.
    g_string_append(out, ",\n");
  }
  g_string_append_printf(out, "  \"%s\": %" G_GINT64_FORMAT ",\n", QUILMARE_KEY_PORT, settings->port);
  g_string_append_printf(out, "  \"%s\": %s\n}\n", QUILMARE_KEY_ALLOW_INSECURE,
                         settings->allow_insecure ? "true" : "false");
  // Stealing the pointer keeps the autoptr from freeing the buffer; the caller frees the returned
  // string with g_free.
  return g_string_free(g_steal_pointer(&out), FALSE);
}
