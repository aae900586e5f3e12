// Objects of numbers on json-parser's value type, measured and written in
// one fixed single-line form. The measure walks the tree exactly as the
// writer does, so a buffer of the measured size is filled to its last byte
// and never overrun.
#include "json_builder.h"

#include <cstdio>
#include <new>

#include "kivlib.h"

namespace {

constexpr size_t number_text_max = 32;  // "%g" of any double needs at most 13

json_value* new_value(json_type type) {
    void* block = sysmem_newptr(sizeof(json_value));
    if (!block) return nullptr;
    auto* value = new (block) json_value();  // clears every field
    value->type = type;
    return value;
}

// The key's escape for byte c, or null when c is written as it is.
const char* key_escape(char c) {
    switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '/': return "\\/";
        case '\b': return "\\b";
        case '\f': return "\\f";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: return nullptr;
    }
}

// "%g", then a decimal comma (from the C library's locale) becomes a point;
// a text without point or exponent gets ".0" so that it reads back as a
// floating-point number. Returns the length.
size_t format_double(double value, char (&text)[number_text_max]) {
    int n = std::snprintf(text, sizeof text, "%g", value);
    if (n < 0) n = std::snprintf(text, sizeof text, "0");  // keeps text and length in step
    auto length = static_cast<size_t>(n);
    bool point = false, exponent = false;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == ',') text[i] = '.';
        if (text[i] == '.') point = true;
        if (text[i] == 'e') exponent = true;
    }
    if (!point && !exponent) {
        text[length++] = '.';
        text[length++] = '0';
        text[length] = '\0';
    }
    return length;
}

char* write_text(char* out, const char* text) {
    while (*text) *out++ = *text++;
    return out;
}

char* write_key(char* out, const json_char* name) {
    for (; *name; ++name) {
        const char* escape = key_escape(*name);
        if (escape)
            out = write_text(out, escape);
        else
            *out++ = *name;
    }
    return out;
}

// Length of the value's text, no NUL.
size_t measure_value(const json_value* value);

size_t measure_object(const json_value* object) {
    unsigned int count = object->u.object.length;
    if (count == 0) return 2;
    size_t size = 4 + 2 * static_cast<size_t>(count - 1);
    for (unsigned int i = 0; i < count; ++i) {
        const json_object_entry& entry = object->u.object.values[i];
        size += 4 + json_measure_key(entry.name) + measure_value(entry.value);
    }
    return size;
}

size_t measure_value(const json_value* value) {
    if (!value) return 2;
    switch (value->type) {
        case json_object: return measure_object(value);
        case json_double: return json_measure_double(value->u.dbl);
        default: return 4;  // written as null
    }
}

char* write_value(char* out, const json_value* value);

char* write_object(char* out, const json_value* object) {
    unsigned int count = object->u.object.length;
    if (count == 0) return write_text(out, "{}");
    out = write_text(out, "{ ");
    for (unsigned int i = 0; i < count; ++i) {
        const json_object_entry& entry = object->u.object.values[i];
        if (i > 0) out = write_text(out, ", ");
        *out++ = '"';
        out = write_key(out, entry.name);
        out = write_text(out, "\": ");
        out = write_value(out, entry.value);
    }
    return write_text(out, " }");
}

char* write_value(char* out, const json_value* value) {
    if (!value) return write_text(out, "{}");
    switch (value->type) {
        case json_object: return write_object(out, value);
        case json_double: {
            char text[number_text_max];
            format_double(value->u.dbl, text);
            return write_text(out, text);
        }
        default: return write_text(out, "null");
    }
}

json_char* copy_key(const json_char* name, size_t length) {
    auto* copy = static_cast<json_char*>(sysmem_newptr(length + 1));
    if (copy) sysmem_copyptr(name, copy, length + 1);
    return copy;
}

}  // namespace

// The member array grows by one entry at each push; the length hint is not
// needed for that.
json_value* json_object_new(size_t) { return new_value(json_object); }

json_value* json_double_new(double value) {
    json_value* number = new_value(json_double);
    if (number) number->u.dbl = value;
    return number;
}

json_value* json_object_push(json_value* object, const json_char* name, json_value* value) {
    if (!object || object->type != json_object || !name || !value) {
        json_builder_free(value);
        return nullptr;
    }
    size_t name_length = 0;
    while (name[name_length]) ++name_length;
    unsigned int count = object->u.object.length;
    json_char* key = copy_key(name, name_length);
    void* grown = key ? sysmem_resizeptr(object->u.object.values, (count + 1UL) * sizeof(json_object_entry))
                      : nullptr;
    if (!grown) {
        sysmem_freeptr(key);
        json_builder_free(value);
        return nullptr;
    }
    object->u.object.values = static_cast<json_object_entry*>(grown);
    json_object_entry& entry = object->u.object.values[count];
    entry.name = key;
    entry.name_length = static_cast<unsigned int>(name_length);
    entry.value = value;
    value->parent = object;
    object->u.object.length = count + 1;
    return value;
}

size_t json_measure(json_value* value) { return measure_value(value) + 1; }

void json_serialize(json_char* buffer, json_value* value) { *write_value(buffer, value) = '\0'; }

void json_builder_free(json_value* value) {
    if (!value) return;
    if (value->type == json_object) {
        for (unsigned int i = 0; i < value->u.object.length; ++i) {
            sysmem_freeptr(value->u.object.values[i].name);
            json_builder_free(value->u.object.values[i].value);
        }
        sysmem_freeptr(value->u.object.values);
    }
    sysmem_freeptr(value);
}

size_t json_measure_key(const json_char* name) {
    size_t size = 0;
    for (; name && *name; ++name) {
        const char* escape = key_escape(*name);
        size += escape ? 2 : 1;
    }
    return size;
}

size_t json_measure_double(double value) {
    char text[number_text_max];
    return format_double(value, text);
}
