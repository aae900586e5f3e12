// The parameter snapshot: a one-line JSON object of parameter names to
// values, made and read through the kernel's own accessors. The runtime
// knows the parameters only by the record's header.
#include <json.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "json_builder.h"
#include "kivlib.h"

namespace {

// json-parser reads in two passes: the first allocates the values (cleared
// blocks), the second their element, member and string storage. The library
// cannot recover from a failure in the second pass: it frees a half-linked
// tree and crashes on it or leaks. So the second pass is served from one
// block taken before parsing. Each array element, object member and string
// owns characters of the text that no other does (commas, brackets, quotes,
// colon, key), and the storage it needs, alignment included, is under 12
// bytes for each of them: 16 bytes a character always suffice.
struct ParseArena {
    char* base;
    size_t size;
    size_t used;
};

constexpr size_t arena_bytes_per_char = 16;
constexpr size_t arena_alignment = alignof(json_object_entry);  // as for pointers

void* arena_take(ParseArena* arena, size_t size) {
    size_t start = (arena->used + arena_alignment - 1) & ~(arena_alignment - 1);
    if (start > arena->size || arena->size - start < size) return nullptr;
    arena->used = start + size;
    return arena->base + start;
}

bool in_arena(const ParseArena* arena, const void* block) {
    if (!arena) return false;
    auto p = reinterpret_cast<uintptr_t>(block), base = reinterpret_cast<uintptr_t>(arena->base);
    return p >= base && p - base < arena->size;
}

// json-parser's allocator pair, so that the reader's blocks come from the
// same heap family as everything else.
void* json_custom_alloc(size_t size, int clear, void* user_data) {
    auto* arena = static_cast<ParseArena*>(user_data);
    if (!clear && arena) {
        if (void* block = arena_take(arena, size)) return block;
    }
    return clear ? sysmem_newptrclear(size) : sysmem_newptr(size);
}

void json_custom_free(void* block, void* user_data) {
    if (!in_arena(static_cast<ParseArena*>(user_data), block)) sysmem_freeptr(block);
}

long param_count(const CommonState* state) { return state ? state->numparams : 0; }

// The size a complete tree would measure, found without allocating: when
// the tree could not be built here, a later getstate may still succeed and
// must find room for the whole text.
size_t measure_without_tree(CommonState* state, kivlib_getter getter) {
    if (!getter || param_count(state) <= 0) return 3;  // "{}" and NUL
    size_t size = 1 + 4;                               // NUL, "{ " and " }"
    for (long i = 0; i < param_count(state); ++i) {
        float value = 0.0f;
        getter(state, i, &value);
        if (i > 0) size += 2;  // ", "
        size += 4 + json_measure_key(state->params[i].name) + json_measure_double(value);
    }
    return size;
}

// A double out of the float range would make the conversion undefined; the
// hardware's round-to-nearest gives the largest float up to the midpoint
// towards 2^128, infinity from there on.
float nearest_float(double value) {
    constexpr double overflow_midpoint = 0x1.ffffffp127;
    if (value > FLT_MAX) return value >= overflow_midpoint ? HUGE_VALF : FLT_MAX;
    if (value < -FLT_MAX) return value <= -overflow_midpoint ? -HUGE_VALF : -FLT_MAX;
    return static_cast<float>(value);
}

bool number_of(const json_value* value, float* number) {
    if (!value) return false;
    if (value->type == json_double) {
        *number = nearest_float(value->u.dbl);
        return true;
    }
    if (value->type == json_integer) {
        *number = static_cast<float>(value->u.integer);
        return true;
    }
    return false;
}

// Every parameter of that name gets the value, and a key given twice is
// applied twice, so the later value stays.
void apply_members(CommonState* state, const json_value& object, kivlib_setter setter) {
    for (unsigned int i = 0; i < object.u.object.length; ++i) {
        const json_object_entry& member = object.u.object.values[i];
        float value = 0.0f;
        if (!member.name || !number_of(member.value, &value)) continue;
        for (long j = 0; j < param_count(state); ++j) {
            const char* name = state->params[j].name;
            if (name && std::strcmp(name, member.name) == 0) setter(state, j, value, nullptr);
        }
    }
}

}  // namespace

// All or nothing: when any member cannot be added the tree is freed and
// null stored, which measures and writes as "{}".
void kivlib_build_json(CommonState* state, json_value** tree, kivlib_getter getter) {
    json_value* object = json_object_new(0);
    *tree = object;
    if (!object || !getter) return;
    for (long i = 0; i < param_count(state); ++i) {
        float value = 0.0f;
        getter(state, i, &value);
        if (!json_object_push(object, state->params[i].name, json_double_new(value))) {
            json_builder_free(object);
            *tree = nullptr;
            return;
        }
    }
}

size_t kivlib_getstatesize(CommonState* state, kivlib_getter getter) {
    json_value* tree = nullptr;
    kivlib_build_json(state, &tree, getter);
    size_t size = tree ? json_measure(tree) : measure_without_tree(state, getter);
    json_builder_free(tree);
    return size;
}

short kivlib_getstate(CommonState* state, char* buffer, kivlib_getter getter) {
    if (!buffer) return 0;
    json_value* tree = nullptr;
    kivlib_build_json(state, &tree, getter);
    json_serialize(buffer, tree);
    json_builder_free(tree);
    return 0;
}

short kivlib_setstate(CommonState* state, const char* text, kivlib_setter setter) {
    if (!text) return 1;
    const size_t length = std::strlen(text);
    if (length > (SIZE_MAX - arena_alignment) / arena_bytes_per_char) return 1;
    ParseArena arena = {nullptr, length * arena_bytes_per_char + arena_alignment, 0};
    arena.base = static_cast<char*>(sysmem_newptr(arena.size));
    if (!arena.base) return 1;

    json_settings settings = {};
    settings.mem_alloc = json_custom_alloc;
    settings.mem_free = json_custom_free;
    settings.user_data = &arena;
    char error[json_error_max];
    json_value* tree = json_parse_ex(&settings, text, length, error);
    const bool parsed = tree != nullptr;
    if (parsed) {
        if (tree->type == json_object && setter) apply_members(state, *tree, setter);
        json_value_free_ex(&settings, tree);
    }
    sysmem_freeptr(arena.base);
    return parsed ? 0 : 1;
}
