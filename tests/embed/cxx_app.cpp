// A C++ app that links velquist~ into single-instance libpd beside a second
// object built on the same runtime (a copy of the library whose setup
// function is velquist_second_setup): it links, with APP_OWN_OPERATORS its
// own global allocation operators too, and linking changes nothing else:
// the app's new of an impossible size throws std::bad_alloc, the app's
// operators never see the kernel's allocations, and both copies' boxes give
// the same sound.
//
//   embed_cxx_plain PATCHES   embed_cxx_own PATCHES
#include <z_libpd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <velquist_tilde.h>

extern "C" void velquist_second_setup(void);

namespace {

long app_allocations = 0;
int not_created = 0;

void print_line(const char* s) {
    if (std::strstr(s, "couldn't create")) ++not_created;
}

constexpr int blocks = 64, block_samples = 64 * 2;
using Response = float[blocks * block_samples];

// 64 blocks of an impulse through reverb.pd with a setting; nothing here
// allocates, so that the app's operators count only what others ask of them.
bool impulse_response(const char* patches, Response response) {
    void* patch = libpd_openfile("reverb.pd", patches);
    if (!patch) return false;
    char receiver[32];
    std::snprintf(receiver, sizeof receiver, "%d-vq", libpd_getdollarzero(patch));
    const char* names[] = {"bandwidth", "damp", "decay", "diff", "wet"};
    const float values[] = {0.6f, 0.45f, 0.85f, 0.6f, 1.0f};
    for (int i = 0; i < 5; ++i) {
        t_atom value;
        libpd_set_float(&value, values[i]);
        libpd_message(receiver, names[i], 1, &value);
    }
    float in[block_samples] = {1.0f, 1.0f};
    for (int block = 0; block < blocks; ++block) {
        libpd_process_float(1, in, response + block * block_samples);
        in[0] = in[1] = 0.0f;
    }
    libpd_closefile(patch);
    return true;
}

// Something after the first block other than the wet offset.
bool heard(const Response response) {
    for (int i = block_samples; i < blocks * block_samples; ++i)
        if (response[i] != response[block_samples * blocks - 1]) return true;
    return false;
}

int failed(const char* what) {
    std::fprintf(stderr, "cxx_app: %s\n", what);
    return 1;
}

}  // namespace

#ifdef APP_OWN_OPERATORS
// The app's heap, as a profiler or a sanitizer brings one: it counts.
void* operator new(std::size_t size) {
    ++app_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

int main(int argc, char** argv) {
    if (argc != 2) return failed("usage: embed_cxx_plain|embed_cxx_own PATCHES");
    libpd_set_printhook(print_line);
    libpd_init();
    libpd_init_audio(2, 2, 44100);
    t_atom on;
    libpd_set_float(&on, 1);
    libpd_message("pd", "dsp", 1, &on);

    volatile std::size_t impossible = SIZE_MAX / 2;
    try {
        char* p = new char[impossible];
        delete[] p;
        return failed("the app's new of an impossible size did not throw");
    } catch (const std::bad_alloc&) {
    }

    static Response first, second;
    const long before = app_allocations;
    velquist_second_setup();
    const bool second_made = impulse_response(argv[1], second);
    velquist_tilde_setup();  // "velquist~" is now the first copy's class
    const bool first_made = impulse_response(argv[1], first);
    const long after = app_allocations;
    if (!first_made || !second_made || not_created) return failed("a patch or a box was not created");
    if (!heard(first)) return failed("no reverb from the first copy");
    if (std::memcmp(first, second, sizeof first)) return failed("the two copies' boxes sound different");
#ifdef APP_OWN_OPERATORS
    if (after != before) return failed("the kernel's allocations went to the app's operators");
    if (before == 0) return failed("the app's operators were not used");
#else
    (void)before;
    (void)after;
#endif
    std::printf("links beside a second copy; std::bad_alloc from the app's new; both copies sound alike%s\n",
#ifdef APP_OWN_OPERATORS
                "; the app's operators counted only the app's allocations"
#else
                ""
#endif
    );
    return 0;
}
