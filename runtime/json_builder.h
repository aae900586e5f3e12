// Building and writing JSON objects of numbers on json-parser's value type.
// Only what the parameter snapshot needs: objects and double values, and one
// text form, on a single line:
//   {}                                  an object without members
//   { "k": 0.5, "k2": 300.0 }           otherwise
// Every block comes from the sysmem family. These functions stay inside the
// object they are linked into (no export).
#pragma once

#include <json.h>

#include <cstddef>

// A new empty object, or null when out of memory. `length` is the number of
// members to make room for; more can always be pushed.
json_value* json_object_new(size_t length);

// A new number value, or null when out of memory.
json_value* json_double_new(double value);

// Appends `value` under a copy of `name` at the end of `object` and returns
// the value, which now belongs to the object. On failure (null object, name
// or value, or out of memory) returns null and frees `value`, so a caller
// that does not test the result leaks nothing.
json_value* json_object_push(json_value* object, const json_char* name, json_value* value);

// Size of the text json_serialize writes for `value`, terminating NUL
// included: exact, never short. A null value measures as `{}`.
size_t json_measure(json_value* value);

// Writes the text of `value` and a NUL into `buffer`, which must hold
// json_measure(value) bytes. A null value is written as `{}`.
void json_serialize(json_char* buffer, json_value* value);

// Frees `value` with everything it holds. Null is ignored.
void json_builder_free(json_value* value);

// The pieces of the measure, for a caller that must size a text without a
// tree: the written length of a key (escapes included, no quotes) and of a
// number, neither counting a NUL.
size_t json_measure_key(const json_char* name);
size_t json_measure_double(double value);
