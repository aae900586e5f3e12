/* velquist~ inside an app that embeds Pd through libpd: the tests' app, and
   the example of docs/EMBEDDING.md (start_instance, open_patch, run_block).

     embed_run --patches DIR [--objects DIR] --input IN.raw --rate SR
               [--churn] [--diagnostics] SCHEDULE=OUTPUT...
     embed_run --patches DIR [--objects DIR] --input IN.raw --rate SR
               --bench SECONDS --patch NAME.pd --threads N

   Each SCHEDULE=OUTPUT is a job: patches/reverb.pd opened in a Pd instance
   of its own, fed IN.raw (interleaved stereo 32-bit floats), driven with
   the messages of SCHEDULE (kivrun's schedule: "SAMPLE create SR 64" first,
   then "SAMPLE set NAME VALUE" and "SAMPLE reset", each sent before the
   first block that starts at or after SAMPLE), its output written to
   OUTPUT in the same form. In single-instance libpd one job runs, in Pd's
   main instance; in multi-instance libpd each job runs in a thread and an
   instance of its own, all at once. Every output sample must be a float
   value, also from Pd64.

   Built with VELQUIST_LINKED, the app links velquist~ in and calls
   velquist_tilde_setup() twice at the start and once more in every
   instance; otherwise Pd loads the object from --objects. Either way every
   instance checks that Pd knows one class "velquist~": a second
   registration would have renamed the first one "velquist~_aliased".

   --churn: every job opens and closes a second patch with its own box while
   it runs; in multi-instance libpd a further thread makes and frees Pd
   instances that run the first job's schedule for a few blocks each, whose
   output must be the first job's.
   --diagnostics: after the jobs, in the main instance, the kernel's own lines,
   which go to the process's standard output and error, are caught the way
   an app catches them, through pipes on its file descriptors 1 and 2.
   --bench: N threads, each pinned to a processor of its own, run NAME.pd
   in an instance of their own for SECONDS of audio after a warm-up of 2 s;
   prints the audio seconds per second of all together.
   Exit status 0 when every check passed. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <z_libpd.h>
#ifdef VELQUIST_LINKED
#include <velquist_tilde.h>
#endif

enum { channels = 2, most_entries = 256, churn_blocks = 48 };

struct entry {
    long sample;
    char op[16];
    char name[64];
    float value;
};

struct job {
    const char* schedule;
    const char* output;
    struct entry entries[most_entries];
    int count;
    float* out; /* frames * channels */
    int failed;
};

static const char* patches = ".";
static const char* objects = ".";
static int rate = 44100;
static float* input;
static long frames;
static int churn;
static atomic_int jobs_running;

/* What the print hook saw, counted for the instance's own thread. */
static _Thread_local int not_created;
static _Thread_local int error_lines;

static void print_line(const char* s) {
    if (strstr(s, "couldn't create"))
        ++not_created;
    else if (strstr(s, "error"))
        ++error_lines;
    if (strstr(s, "error") || strstr(s, "velquist~"))
        fprintf(stderr, "pd: %s%s", s, s[0] && s[strlen(s) - 1] == '\n' ? "" : "\n");
}

static int fail(struct job* j, const char* what) {
    fprintf(stderr, "embed_run: %s: %s\n", j ? j->schedule : "setup", what);
    if (j) j->failed = 1;
    return 0;
}

/* ---- what an app does ---------------------------------------------------- */

/* For each Pd instance, with the instance current on the calling thread
   (libpd_new_instance makes it so): velquist~ known to Pd, audio of two
   inputs and two outputs at the app's rate, DSP on. */
static void start_instance(void) {
#ifdef VELQUIST_LINKED
    velquist_tilde_setup(); /* a second call, as here, registers nothing again */
#else
    libpd_add_to_search_path(objects); /* where velquist~.pd_linux lies */
#endif
    libpd_init_audio(channels, channels, rate);
    t_atom on;
    libpd_set_float(&on, 1);
    libpd_message("pd", "dsp", 1, &on);
}

/* Patches open and close one thread at a time: libpd keeps one stack of
   patches being read for the whole process (pd_pushsym in m_pd.c), which
   libpd_getdollarzero works on under the instance's own lock only, and
   closing a patch writes Pd's global state too. */
static pthread_mutex_t patch_lock = PTHREAD_MUTEX_INITIALIZER;

/* A patch; with a receiver, reverb.pd's "$0-vq" ([r $0-vq] into the box),
   so that each open copy has one of its own. */
static void* open_patch(const char* name, char* receiver, size_t size) {
    pthread_mutex_lock(&patch_lock);
    void* patch = libpd_openfile(name, patches);
    if (patch && receiver) snprintf(receiver, size, "%d-vq", libpd_getdollarzero(patch));
    pthread_mutex_unlock(&patch_lock);
    return patch;
}

static void close_patch(void* patch) {
    pthread_mutex_lock(&patch_lock);
    libpd_closefile(patch);
    pthread_mutex_unlock(&patch_lock);
}

static void send_entry(const char* receiver, const struct entry* e) {
    t_atom value;
    libpd_set_float(&value, e->value);
    if (!strcmp(e->op, "set"))
        libpd_message(receiver, e->name, 1, &value);
    else if (!strcmp(e->op, "reset"))
        libpd_message(receiver, "reset", 0, NULL);
}

/* One block of Pd (64 frames) from the input at frame start, with the
   schedule's entries up to start sent first. Doubles in and out serve both
   float sizes; an output that is no float value fails. */
static int run_block(struct job* j, const char* receiver, int* next, long start, float* out) {
    int block = libpd_blocksize();
    double in[64 * channels], got[64 * channels];
    while (*next < j->count && j->entries[*next].sample <= start) send_entry(receiver, &j->entries[(*next)++]);
    for (int i = 0; i < block * channels; ++i)
        in[i] = start * channels + i < frames * channels ? input[start * channels + i] : 0.0;
    libpd_process_double(1, in, got);
    for (int i = 0; i < block * channels; ++i) {
        out[i] = (float)got[i];
        if ((double)out[i] != got[i]) return fail(j, "an output sample is no float value");
    }
    return 1;
}

/* ---- the checks -------------------------------------------------------- */

/* A second registration renames the first class's creator; none must be
   there. */
static int one_class(struct job* j) {
    int before = not_created;
    void* patch = open_patch("aliased.pd", NULL, 0);
    if (!patch) return fail(j, "aliased.pd did not open");
    close_patch(patch);
    return not_created == before + 1 ? 1 : fail(j, "[velquist~_aliased] exists: the class was registered twice");
}

static int read_schedule(struct job* j) {
    FILE* f = fopen(j->schedule, "r");
    if (!f) return fail(j, "cannot read the schedule");
    char line[256];
    while (fgets(line, sizeof line, f) && j->count < most_entries) {
        struct entry* e = &j->entries[j->count];
        memset(e, 0, sizeof *e);
        if (sscanf(line, "%ld %15s", &e->sample, e->op) != 2) continue;
        if (!strcmp(e->op, "create")) {
            float sr, vs;
            if (j->count || e->sample || sscanf(line, "%*d %*s %f %f", &sr, &vs) != 2 || sr != rate || vs != 64)
                return fclose(f), fail(j, "the schedule must begin with a create at 0 at the rate, block 64");
            continue; /* the box, made when the patch opens */
        }
        if (!strcmp(e->op, "set") && sscanf(line, "%*d %*s %63s %f", e->name, &e->value) != 2)
            return fclose(f), fail(j, "bad set line");
        ++j->count;
    }
    fclose(f);
    return 1;
}

static int write_output(struct job* j) {
    FILE* f = fopen(j->output, "wb");
    size_t n = (size_t)(frames * channels);
    int ok = f && fwrite(j->out, sizeof(float), n, f) == n;
    if (f && fclose(f)) ok = 0;
    return ok ? 1 : fail(j, "cannot write the output");
}

/* The job through reverb.pd, block by block; with --churn, churn.pd opened
   and closed again while it runs. */
static void run_job(struct job* j) {
    char receiver[64];
    void* patch = open_patch("reverb.pd", receiver, sizeof receiver);
    if (!patch) {
        fail(j, "reverb.pd did not open");
        return;
    }
    void* second = NULL;
    int next = 0, block = libpd_blocksize();
    for (long start = 0, n = 0; start < frames && !j->failed; start += block, ++n) {
        if (churn && n % churn_blocks == 0) second = open_patch("churn.pd", NULL, 0);
        if (second && n % churn_blocks == churn_blocks / 3) close_patch(second), second = NULL;
        float out[64 * channels];
        if (!run_block(j, receiver, &next, start, out)) break;
        long count = frames - start < block ? frames - start : block;
        memcpy(j->out + start * channels, out, sizeof(float) * (size_t)(count * channels));
    }
    if (second) close_patch(second);
    close_patch(patch);
}

static void* job_thread(void* arg) {
    struct job* j = arg;
    t_pdinstance* instance = libpd_new_instance();
    start_instance();
    if (one_class(j)) run_job(j);
    if (not_created != 1 || error_lines) fail(j, "Pd printed an error");
    libpd_free_instance(instance);
    atomic_fetch_sub(&jobs_running, 1);
    return NULL;
}

/* Instances made and freed while the jobs run, each running the first
   job's schedule for churn_blocks blocks: the same output every time, which
   main() compares with the first job's. */
struct churner {
    struct job* first;
    float out[churn_blocks * 64 * channels];
    int cycles;
    int failed;
};

static void* churn_thread(void* arg) {
    struct churner* c = arg;
    float out[churn_blocks * 64 * channels];
    while (atomic_load(&jobs_running) > 0 && !c->failed) {
        t_pdinstance* instance = libpd_new_instance();
        start_instance();
        char receiver[64];
        void* patch = open_patch("reverb.pd", receiver, sizeof receiver);
        int next = 0, block = libpd_blocksize();
        struct job probe = *c->first;
        if (!patch) c->failed = !fail(NULL, "reverb.pd did not open in a churned instance");
        for (int b = 0; patch && b < churn_blocks && !probe.failed; ++b)
            run_block(&probe, receiver, &next, (long)b * block, out + b * block * channels);
        if (patch) close_patch(patch);
        libpd_free_instance(instance);
        if (probe.failed || error_lines) c->failed = 1;
        if (c->cycles && memcmp(out, c->out, sizeof out)) c->failed = !fail(NULL, "a churned instance's output changed");
        memcpy(c->out, out, sizeof out);
        ++c->cycles;
    }
    return NULL;
}

/* The kernel's lines while a box is rebuilt for a rate whose delay memory
   is beyond the runtime's cap, caught through pipes on descriptors 1 and
   2; the host's line comes through the print hook. */
static int read_pipe(int fd, char* text, size_t size) {
    size_t n = 0;
    ssize_t got;
    fcntl(fd, F_SETFL, O_NONBLOCK);
    while (n + 1 < size && (got = read(fd, text + n, size - 1 - n)) > 0) n += (size_t)got;
    text[n] = 0;
    return (int)n;
}

static int diagnostics(void) {
    char receiver[64], out_text[4096], err_text[4096];
    int out_pipe[2], err_pipe[2];
    void* patch = open_patch("reverb.pd", receiver, sizeof receiver);
    if (!patch || pipe(out_pipe) || pipe(err_pipe)) return fail(NULL, "diagnostics: no patch or no pipes");
    fflush(stdout);
    fflush(stderr);
    int saved_out = dup(1), saved_err = dup(2);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    t_atom huge;
    libpd_set_float(&huge, 4e7f);
    libpd_message(receiver, "pdsr", 1, &huge);
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(out_pipe[1]);
    close(err_pipe[1]);
    read_pipe(out_pipe[0], out_text, sizeof out_text);
    read_pipe(err_pipe[0], err_text, sizeof err_text);
    close_patch(patch);
    printf("standard output:\n%sstandard error:\n%s", out_text, err_text);
    if (!strstr(out_text, "warning: constraining [data] to < 256MB\n") || !strstr(err_text, "delay memory size error\n"))
        return fail(NULL, "diagnostics: the kernel's lines were not caught");
    return 1;
}

/* ---- the benchmark ------------------------------------------------------- */

struct bench {
    const char* patch;
    double seconds;
    int cpu;
    pthread_barrier_t* start;
    struct timespec end;
};

static double since(const struct timespec* a, const struct timespec* b) {
    return (double)(b->tv_sec - a->tv_sec) + 1e-9 * (double)(b->tv_nsec - a->tv_nsec);
}

static void* bench_thread(void* arg) {
    struct bench* b = arg;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(b->cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    t_pdinstance* instance = libpd_new_instance();
    start_instance();
    void* patch = open_patch(b->patch, NULL, 0);
    int block = libpd_blocksize();
    long ticks = (long)(b->seconds * rate / block), warm = 2L * rate / block;
    double in[64 * channels], out[64 * channels];
    for (long t = 0; t < warm + ticks; ++t) {
        if (t == warm) pthread_barrier_wait(b->start);
        long at = (t * block) % (frames - block);
        for (int i = 0; i < block * channels; ++i) in[i] = input[at * channels + i];
        libpd_process_double(1, in, out);
    }
    clock_gettime(CLOCK_MONOTONIC, &b->end);
    if (patch) close_patch(patch);
    libpd_free_instance(instance);
    return NULL;
}

static int bench(const char* patch, double seconds, int threads) {
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    struct bench b[64];
    pthread_t t[64];
    pthread_barrier_t start;
    pthread_barrier_init(&start, NULL, (unsigned)threads + 1);
    for (int i = 0, cpu = 0; i < threads; ++i, ++cpu) {
        while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
        if (cpu == CPU_SETSIZE) return fail(NULL, "bench: fewer processors than threads");
        b[i] = (struct bench){patch, seconds, cpu, &start, {0, 0}};
        pthread_create(&t[i], NULL, bench_thread, &b[i]);
    }
    struct timespec begin;
    pthread_barrier_wait(&start);
    clock_gettime(CLOCK_MONOTONIC, &begin);
    double longest = 0;
    for (int i = 0; i < threads; ++i) {
        pthread_join(t[i], NULL);
        if (since(&begin, &b[i].end) > longest) longest = since(&begin, &b[i].end);
    }
    printf("%d threads, %s: %.2f audio seconds per second\n", threads, patch, threads * seconds / longest);
    return 1;
}

/* ---- main ---------------------------------------------------------------- */

static int read_input(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f || fseek(f, 0, SEEK_END)) return 0;
    long bytes = ftell(f);
    rewind(f);
    frames = bytes / (long)(sizeof(float) * channels);
    input = malloc((size_t)bytes);
    int ok = input && fread(input, sizeof(float) * channels, (size_t)frames, f) == (size_t)frames && frames > 64;
    fclose(f);
    return ok;
}

int main(int argc, char** argv) {
    struct job* jobs = calloc(64, sizeof *jobs);
    int count = 0, check_diagnostics = 0, threads = 1;
    double bench_seconds = 0;
    const char* bench_patch = NULL;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (!strcmp(a, "--patches")) patches = v, ++i;
        else if (!strcmp(a, "--objects")) objects = v, ++i;
        else if (!strcmp(a, "--input")) { if (!read_input(v)) return fail(NULL, "cannot read the input"), 2; ++i; }
        else if (!strcmp(a, "--rate")) rate = atoi(v), ++i;
        else if (!strcmp(a, "--churn")) churn = 1;
        else if (!strcmp(a, "--diagnostics")) check_diagnostics = 1;
        else if (!strcmp(a, "--bench")) bench_seconds = atof(v), ++i;
        else if (!strcmp(a, "--patch")) bench_patch = v, ++i;
        else if (!strcmp(a, "--threads")) threads = atoi(v), ++i;
        else if (strchr(a, '=') && count < 64) {
            jobs[count].schedule = strndup(a, (size_t)(strchr(a, '=') - a));
            jobs[count].output = strchr(a, '=') + 1;
            ++count;
        } else {
            fprintf(stderr, "embed_run: unknown argument %s\n", a);
            return 2;
        }
    }
    if (!input) return fail(NULL, "no --input"), 2;

    libpd_set_printhook(print_line); /* before libpd_init: every instance's hook */
    libpd_init();
#ifdef VELQUIST_LINKED
    velquist_tilde_setup();
#endif
    if (bench_seconds > 0) {
        t_pdinstance* probe = libpd_new_instance();
        if (!probe || !bench_patch || threads < 1 || threads > 64)
            return fail(NULL, "--bench needs multi-instance libpd, --patch and 1 to 64 --threads"), 2;
        libpd_free_instance(probe);
        return bench(bench_patch, bench_seconds, threads) ? 0 : 1;
    }

    int failed = 0;
    for (int i = 0; i < count; ++i) {
        if (!read_schedule(&jobs[i])) return 1;
        jobs[i].out = calloc((size_t)(frames * channels), sizeof(float));
    }
    t_pdinstance* probe = libpd_new_instance(); /* null in single-instance libpd */
    if (probe) libpd_free_instance(probe);
    if (!probe) {
        if (count != 1) return fail(NULL, "single-instance libpd runs one job"), 2;
        start_instance();
        if (one_class(&jobs[0])) run_job(&jobs[0]);
        if (not_created != 1 || error_lines) fail(&jobs[0], "Pd printed an error");
    } else {
        pthread_t t[64], c;
        struct churner churner = {&jobs[0], {0}, 0, 0};
        atomic_store(&jobs_running, count);
        for (int i = 0; i < count; ++i) pthread_create(&t[i], NULL, job_thread, &jobs[i]);
        if (churn) pthread_create(&c, NULL, churn_thread, &churner);
        for (int i = 0; i < count; ++i) pthread_join(t[i], NULL);
        if (churn) {
            pthread_join(c, NULL);
            size_t n = sizeof churner.out;
            if (churner.failed || !churner.cycles || memcmp(churner.out, jobs[0].out, n))
                failed = !fail(&jobs[0], "a churned instance did not give the first job's output");
            printf("%d instances made and freed while the jobs ran\n", churner.cycles);
        }
        start_instance(); /* the main instance, for the diagnostics */
    }
    if (check_diagnostics && !diagnostics()) failed = 1;
    for (int i = 0; i < count; ++i) failed |= jobs[i].failed || !write_output(&jobs[i]);
    return failed ? 1 : 0;
}
