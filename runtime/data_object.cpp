// Data objects: frames of interleaved channels with a saved cursor. There is
// no registry here: references are always null and every object belongs to
// the one caller that obtained it.
#include "kivlib.h"

namespace {

int64_t smaller(int64_t a, int64_t b) { return a < b ? a : b; }

void copy_old_samples(const DataObject* o, float* fresh, int64_t frames, int64_t channels) {
    const int64_t f_count = smaller(frames, o->dim);
    if (channels == o->channels) {
        if (f_count > 0) my_memcpy(fresh, o->data, static_cast<long>(f_count * channels * 4));
        return;
    }
    const int64_t c_count = smaller(channels, o->channels);
    if (f_count <= 0 || c_count <= 0) return;
    for (int64_t f = 0; f < f_count; ++f)
        for (int64_t c = 0; c < c_count; ++c) fresh[f * channels + c] = o->data[f * o->channels + c];
}

void drop_storage(DataObject* o, int32_t channels) {
    sysmem_freeptr(o->data);
    o->data = nullptr;
    o->dim = 0;
    o->channels = channels > 0 ? channels : 0;
}

}  // namespace

void* kivlib_obtain_reference_from_string(const char* /*name*/) { return nullptr; }

DataObject* kivlib_obtain_data_from_reference(void* /*reference*/) {
    auto* o = static_cast<DataObject*>(sysmem_newptr(sizeof(DataObject)));
    if (!o) return nullptr;
    o->dim = 0;
    o->channels = 0;
    o->data = nullptr;
    o->cursor = 0.0f;
    return o;
}

void kivlib_data_free(DataObject* object) {
    if (!object) return;
    kivlib_data_release(object);
    sysmem_freeptr(object);
}

int kivlib_data_getinfo(DataObject* object, DataInfo* info) {
    info->dim = object->dim;
    info->channels = object->channels;
    info->data = object->data;
    return 0;
}

// A large position stored as a float can round up to 2^31, one past the
// integer range: saturate instead of overflowing the conversion.
int32_t kivlib_data_getcursor(DataObject* object) {
    const float c = object->cursor;
    if (c >= 2147483648.0f) return INT32_MAX;
    return static_cast<int32_t>(c);
}

void kivlib_data_setcursor(DataObject* object, int32_t position) {
    object->cursor = static_cast<float>(position);
}

void kivlib_data_release(DataObject* object) {
    if (!object->data) return;
    sysmem_freeptr(object->data);
    object->data = nullptr;
}

void kivlib_data_resize(DataObject* object, int32_t frames_in, int32_t channels_in) {
    int64_t frames = frames_in;
    int64_t channels = channels_in;
    bool fell_back_to_smallest = false;
    for (;;) {
        // Nothing to hold: the object is left without storage.
        if (frames <= 0 || channels <= 0) {
            drop_storage(object, channels_in);
            return;
        }
        if (frames * channels > kivlib_data_max_samples) {
            frames = kivlib_data_max_samples / channels;
            kivlib_report_message("warning: constraining [data] to < 256MB");
            // More channels than the cap leaves no whole frame. No zero-byte
            // block: the heap may answer it with null, which would read as
            // out of memory.
            if (frames == 0) {
                drop_storage(object, channels_in);
                return;
            }
        }
        const int64_t count = frames * channels;
        if (object->data && count == static_cast<int64_t>(object->dim) * object->channels) {
            object->dim = static_cast<int32_t>(frames);
            object->channels = static_cast<int32_t>(channels);
            set_zero64(object->data, static_cast<long>(count));
            return;
        }
        auto* fresh = static_cast<float*>(sysmem_newptr(static_cast<unsigned long>(count) * 4));
        if (!fresh) {
            kivlib_report_error("allocating [data]: out of memory");
            // The smallest request failing too can never succeed: stop
            // retrying and leave the object without storage.
            if (fell_back_to_smallest) {
                if (!object->data) object->dim = 0;
                return;
            }
            fell_back_to_smallest = !(channels > 1 || frames > 512);
            frames = fell_back_to_smallest ? 4 : 512;
            channels = 1;
            continue;
        }
        set_zero64(fresh, static_cast<long>(count));
        if (object->data) {
            copy_old_samples(object, fresh, frames, channels);
            sysmem_freeptr(object->data);
        }
        object->dim = static_cast<int32_t>(frames);
        object->channels = static_cast<int32_t>(channels);
        object->data = fresh;
        return;
    }
}

void kivlib_data_setbuffer(DataObject* /*object*/, void* /*reference*/) {
    kivlib_report_error("not supported for export targets\n");
}

void kivlib_reset_complete(void* /*kernel_record*/) {}
