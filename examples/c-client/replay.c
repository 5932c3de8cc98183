/* Replays a scenario file (examples/demo.scenario, one call per line) through the C interface
 * of ombrex, as ombrex-replay does through the C++ one, and writes the same trace lines.
 *
 *   c-client [--leave-open] [--library DLL] --service URL --trace FILE SCENARIO
 *
 * --leave-open skips the releaseManager lines: the previews still open then are reported when
 * the process exits. --library (Windows) loads the DLL with LoadLibrary, calls it through
 * GetProcAddress and unloads it with FreeLibrary before returning, previews still open; built
 * with OMBREX_C_CLIENT_LOADS_LIBRARY the program does only that and does not import the DLL. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

#include <ombrex/ombrex_c.h>

/* The functions the client calls: those it links, or those of a DLL it loaded itself. */
struct api {
    /* Calls that return text share one shape: a caller's buffer, its size, and a size_t that
       receives the length. Strings passed in come as a pointer and a length. */
    ombrex_status(OMBREX_CALL* status_text)(ombrex_status, char*, size_t, size_t*);
    ombrex_status(OMBREX_CALL* report_manager_init)(const char*, size_t);
    ombrex_status(OMBREX_CALL* set_callback)(ombrex_counter_callback, void*);
    /* The last parameter receives a handle; addMaster lines pass NULL there because they have no
       use for one. */
    ombrex_status(OMBREX_CALL* add_master)(const char*, size_t, int32_t, ombrex_master**);
    ombrex_status(OMBREX_CALL* find_master)(const char*, size_t, ombrex_master**);
    ombrex_status(OMBREX_CALL* add_sub)(const char*, size_t, const char*, size_t, int32_t, int32_t,
                                        ombrex_sub**);
    ombrex_status(OMBREX_CALL* add_repr_device)(const char*, size_t, uint32_t);
    ombrex_status(OMBREX_CALL* report_master)(const char*, size_t);
    ombrex_status(OMBREX_CALL* release_manager)(void);
    ombrex_status(OMBREX_CALL* update_base)(const char*, size_t, const char*, size_t, int32_t,
                                            int32_t);
    ombrex_status(OMBREX_CALL* update_data_t)(const char*, size_t);
    ombrex_status(OMBREX_CALL* update_display_t)(const char*, size_t);
    ombrex_status(OMBREX_CALL* update_r)(const char*, size_t, int32_t);
    ombrex_status(OMBREX_CALL* update_flow)(const char*, size_t, int32_t);
    /* Takes the address of the handle, not the handle itself. runLine calls it once for each
       handle that find_master gave it. */
    ombrex_status(OMBREX_CALL* master_release)(ombrex_master**);
    ombrex_status(OMBREX_CALL* sub_release)(ombrex_sub**);
    ombrex_status(OMBREX_CALL* master_uuid)(const ombrex_master*, char*, size_t, size_t*);
    ombrex_status(OMBREX_CALL* sub_uuid)(const ombrex_sub*, char*, size_t, size_t*);
    ombrex_status(OMBREX_CALL* sub_sdkuuid)(const ombrex_sub*, char*, size_t, size_t*);
    ombrex_status(OMBREX_CALL* sub_seq)(const ombrex_sub*, int32_t*);
};

/* Has to be filled by linkedApi or loadedApi before the first check(), since check() itself calls
   status_text through it. */
static struct api g_api;
/* NULL when no --trace was given; traceMaster and traceSub then return at once, without asking the
   library for anything. */
static FILE* g_trace;
/* Counts failed calls as well as scenario lines that could not be run; main turns it into the exit
   code. */
static int g_failures;

#if !defined(OMBREX_C_CLIENT_LOADS_LIBRARY)
/* Left out of the build that loads the DLL itself: naming the functions here is what would make
   the program import them. */
static void linkedApi(struct api* a) {
    a->status_text = ombrex_status_text;
    a->report_manager_init = ombrex_report_manager_init;
    a->set_callback = ombrex_set_callback;
    a->add_master = ombrex_add_master;
    a->find_master = ombrex_find_master;
    a->add_sub = ombrex_add_sub;
    a->add_repr_device = ombrex_add_repr_device;
    a->report_master = ombrex_report_master;
    a->release_manager = ombrex_release_manager;
    a->update_base = ombrex_update_base;
    a->update_data_t = ombrex_update_data_t;
    a->update_display_t = ombrex_update_display_t;
    a->update_r = ombrex_update_r;
    a->update_flow = ombrex_update_flow;
    a->master_release = ombrex_master_release;
    a->sub_release = ombrex_sub_release;
    a->master_uuid = ombrex_master_uuid;
    a->sub_uuid = ombrex_sub_uuid;
    a->sub_sdkuuid = ombrex_sub_sdkuuid;
    a->sub_seq = ombrex_sub_seq;
}
#endif

#if defined(_WIN32)
/* Each function by its plain name; 0 when one is missing. */
static int loadedApi(struct api* a, HMODULE dll) {
    /* The order must match the members of struct api one for one, because the addresses are copied
       over the struct as a block. A swapped pair would still compile and pass the size check
       below, but would call the wrong function. */
    const char* const names[] = {"ombrex_status_text",     "ombrex_report_manager_init",
                                 "ombrex_set_callback",    "ombrex_add_master",
                                 "ombrex_find_master",     "ombrex_add_sub",
                                 "ombrex_add_repr_device", "ombrex_report_master",
                                 "ombrex_release_manager", "ombrex_update_base",
                                 "ombrex_update_data_t",   "ombrex_update_display_t",
                                 "ombrex_update_r",        "ombrex_update_flow",
                                 "ombrex_master_release",  "ombrex_sub_release",
                                 "ombrex_master_uuid",     "ombrex_sub_uuid",
                                 "ombrex_sub_sdkuuid",     "ombrex_sub_seq"};
    FARPROC found[sizeof names / sizeof names[0]];
    size_t i;
    /* Catches a member added to struct api without its name here, or the reverse: with 20 names
       the struct must be exactly 20 pointers long, otherwise the copy would run past one of the
       two. */
    if (sizeof found != sizeof *a)
        return 0;
    for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
        /* Addresses go into a local array first, so a missing name leaves the caller's table as it
           was. */
        found[i] = GetProcAddress(dll, names[i]);
        if (found[i] == NULL) {
            fprintf(stderr, "c-client: the library has no %s\n", names[i]);
            return 0;
        }
    }
    /* In the order of struct api, whose members are all function pointers of one size. */
    memcpy(a, found, sizeof *a);
    return 1;
}
#endif

/* A failed call is counted and said; the replay goes on, as the C++ one would have thrown. */
static void check(ombrex_status status, const char* call, const char* key) {
    char text[128];
    size_t length;
    if (status == OMBREX_OK)
        return;
    /* The status is still printed as a number, so a status without a text remains identifiable by
       the "?" and its code. */
    if (g_api.status_text(status, text, sizeof text, &length) != OMBREX_OK)
        strcpy(text, "?");
    fprintf(stderr, "c-client: %s(%s) failed: %s (%d)\n", call, key ? key : "", text, (int)status);
    ++g_failures;
}

/* The values the counter callback gives; set by the scenario's callback lines. */
struct counters {
    /* 0 until the first callback line; it also tells runLine whether the callback has been
       registered already. */
    int active;
    int32_t liveTotal, quentaLive, cycle;
};

/* Gets the struct counters that runLine registered as its user pointer. While that is inactive the
   three outputs are left untouched. */
static void OMBREX_CALL counterCallback(int32_t* liveTotal, int32_t* quentaLive, int32_t* cycle,
                                        void* user) {
    const struct counters* values = (const struct counters*)user;
    if (!values->active)
        return;
    *liveTotal = values->liveTotal;
    *quentaLive = values->quentaLive;
    *cycle = values->cycle;
}

/* A JSON string: quotes, backslashes and control bytes escaped, other bytes as they are. */
static void jsonString(FILE* out, const char* text, size_t length) {
    size_t i;
    fputc('"', out);
    for (i = 0; i < length; ++i) {
        const unsigned char c = (unsigned char)text[i];
        if (c == '"' || c == '\\')
            fprintf(out, "\\%c", c);
        else if (c < 0x20)
            fprintf(out, "\\u%04x", c);
        else
            fputc(c, out);
    }
    fputc('"', out);
}

static void traceMaster(const char* key, const ombrex_master* master) {
    char uuid[64];
    size_t length = 0;
    if (!g_trace)
        return;
    check(g_api.master_uuid(master, uuid, sizeof uuid, &length), "ombrex_master_uuid", key);
    fputs("{\"master\":", g_trace);
    jsonString(g_trace, key, strlen(key));
    fputs(",\"uuid\":", g_trace);
    /* Written by length, not up to a terminator; the length starts at 0, so a failed call that
       leaves it alone gives an empty string. */
    jsonString(g_trace, uuid, length);
    fputs("}\n", g_trace);
    /* Flushed line by line, so what was traced so far is in the file even if a later call ends the
       process. */
    fflush(g_trace);
}

/* The uuid, sdkuuid and seq are read back from the library, but err is the number from the
   scenario line, passed in by runLine. */
static void traceSub(const char* key, const ombrex_sub* sub, int32_t err) {
    char uuid[64], sdk[256];
    size_t uuidLength = 0, sdkLength = 0;
    /* Gives the trace a defined value if the call for the sequence number fails without writing
       one. */
    int32_t seq = -1;
    if (!g_trace)
        return;
    check(g_api.sub_uuid(sub, uuid, sizeof uuid, &uuidLength), "ombrex_sub_uuid", key);
    check(g_api.sub_sdkuuid(sub, sdk, sizeof sdk, &sdkLength), "ombrex_sub_sdkuuid", key);
    check(g_api.sub_seq(sub, &seq), "ombrex_sub_seq", key);
    fputs("{\"sub\":", g_trace);
    jsonString(g_trace, key, strlen(key));
    fputs(",\"uuid\":", g_trace);
    jsonString(g_trace, uuid, uuidLength);
    fprintf(g_trace, ",\"seq\":%d,\"sdkuuid\":", (int)seq);
    jsonString(g_trace, sdk, sdkLength);
    fprintf(g_trace, ",\"err\":%d}\n", (int)err);
    fflush(g_trace);
}

static void sleepMilliseconds(long milliseconds) {
#if defined(_WIN32)
    Sleep((DWORD)milliseconds);
#else
    struct timespec wait;
    wait.tv_sec = milliseconds / 1000;
    /* nanosleep wants less than a full second here: 1500 ms becomes 1 s and 500000000 ns. */
    wait.tv_nsec = (milliseconds % 1000) * 1000000L;
    nanosleep(&wait, NULL);
#endif
}

static int32_t number(const char* word) {
    /* A missing word counts as 0, so trailing numbers of a scenario line may be left out; strtol
       also gives 0 for a word that does not start with a number. */
    return word ? (int32_t)strtol(word, NULL, 10) : 0;
}

/* One scenario line, split at blanks into at most eight words. */
static void runLine(char* line, struct counters* values, int leaveOpen) {
    /* Pointers into line, which strtok cuts up in place; they are good until main reads the next
       line into the same buffer. */
    char* words[8];
    int count = 0;
    char* word = strtok(line, " \t\r\n");
    const char* op;
    const char* key;
    while (word && count < 8) {
        words[count++] = word;
        word = strtok(NULL, " \t\r\n");
    }
    if (count == 0 || words[0][0] == '#')
        return;
    /* Fills the unused places with NULL, so the branches below can look at any word without
       checking count. */
    while (count < 8)
        words[count++] = NULL;
    op = words[0];
    key = words[1];
    if (strcmp(op, "callback") == 0) {
        /* Set at the first such line, as ombrex-replay sets it for a scenario that has one. */
        if (!values->active)
            check(g_api.set_callback(counterCallback, values), "ombrex_set_callback", NULL);
        values->active = 1;
        values->liveTotal = number(words[1]);
        values->quentaLive = number(words[2]);
        values->cycle = number(words[3]);
    } else if (strcmp(op, "sleep") == 0) {
        /* callback, sleep and releaseManager are handled before the test for a key, because they
           have none. */
        sleepMilliseconds(number(words[1]));
    } else if (strcmp(op, "releaseManager") == 0) {
        if (!leaveOpen)
            check(g_api.release_manager(), "ombrex_release_manager", NULL);
    } else if (key == NULL) {
        fprintf(stderr, "c-client: %s without its arguments\n", op);
        ++g_failures;
    } else if (strcmp(op, "addMaster") == 0) {
        check(g_api.add_master(key, strlen(key), number(words[2]), NULL), "ombrex_add_master", key);
    } else if (strcmp(op, "updateBase") == 0 && words[2]) {
        /* update_base hands back no handle, so the master is looked up by key to trace its uuid.
           It stays NULL when the lookup yields nothing, and then there is neither a trace line nor
           a release. */
        ombrex_master* master = NULL;
        check(g_api.update_base(key, strlen(key), words[2], strlen(words[2]), number(words[3]),
                                number(words[4])),
              "ombrex_update_base", key);
        check(g_api.find_master(key, strlen(key), &master), "ombrex_find_master", key);
        if (master) {
            traceMaster(key, master);
            check(g_api.master_release(&master), "ombrex_master_release", key);
        }
    } else if (strcmp(op, "addSub") == 0 && words[2]) {
        /* Here the handle comes from the call itself; it is released as soon as the trace line is
           written. */
        ombrex_sub* sub = NULL;
        const int32_t err = number(words[4]);
        check(g_api.add_sub(key, strlen(key), words[2], strlen(words[2]), number(words[3]), err,
                            &sub),
              "ombrex_add_sub", key);
        if (sub) {
            traceSub(key, sub, err);
            check(g_api.sub_release(&sub), "ombrex_sub_release", key);
        }
    } else if (strcmp(op, "updateFlow") == 0) {
        check(g_api.update_flow(key, strlen(key), number(words[2])), "ombrex_update_flow", key);
    } else if (strcmp(op, "updateData_t") == 0) {
        check(g_api.update_data_t(key, strlen(key)), "ombrex_update_data_t", key);
    } else if (strcmp(op, "updateDisplay_t") == 0) {
        check(g_api.update_display_t(key, strlen(key)), "ombrex_update_display_t", key);
    } else if (strcmp(op, "updateR") == 0) {
        check(g_api.update_r(key, strlen(key), number(words[2])), "ombrex_update_r", key);
    } else if (strcmp(op, "addReprDevice") == 0) {
        /* The cast keeps the bits: a scenario value of -1 is passed as 4294967295. */
        check(g_api.add_repr_device(key, strlen(key), (uint32_t)number(words[2])),
              "ombrex_add_repr_device", key);
    } else if (strcmp(op, "reportMaster") == 0) {
        check(g_api.report_master(key, strlen(key)), "ombrex_report_master", key);
    } else {
        /* updateBase and addSub lines without a third word also end here, since their branches
           test words[2]. */
        fprintf(stderr, "c-client: unknown line: %s\n", op);
        ++g_failures;
    }
}

int main(int argc, char** argv) {
    const char* service = NULL;
    const char* tracePath = NULL;
    const char* scenarioPath = NULL;
    const char* library = NULL;
    int leaveOpen = 0;
    /* Static because its address stays registered as the callback's user pointer after main
       returns, when previews left open are reported at exit. Static storage also starts zeroed, so
       active begins at 0. */
    static struct counters values;
    /* Static: a frame of more than a page would need the stack probe of MSVC's runtime. */
    static char line[4096];
    FILE* scenario;
    int i;
#if defined(_WIN32)
    HMODULE dll = NULL;
#endif

    for (i = 1; i < argc; ++i) {
        /* The test on i + 1 keeps argv[++i] inside the arguments. A word that matches no option is
           taken as the scenario path, and the last such word wins. */
        if (strcmp(argv[i], "--service") == 0 && i + 1 < argc)
            service = argv[++i];
        else if (strcmp(argv[i], "--trace") == 0 && i + 1 < argc)
            tracePath = argv[++i];
        else if (strcmp(argv[i], "--library") == 0 && i + 1 < argc)
            library = argv[++i];
        else if (strcmp(argv[i], "--leave-open") == 0)
            leaveOpen = 1;
        else
            scenarioPath = argv[i];
    }
    if (service == NULL || scenarioPath == NULL) {
        fprintf(stderr,
                "usage: c-client [--leave-open] [--library DLL] --service URL --trace FILE "
                "SCENARIO\n");
        return 2;
    }
#if defined(OMBREX_C_CLIENT_LOADS_LIBRARY)
    if (library == NULL) {
        fprintf(stderr, "c-client: this build needs --library DLL\n");
        return 2;
    }
#else
    /* Filled first in the linked build; a --library given as well then replaces the whole table. */
    linkedApi(&g_api);
#endif
    if (library) {
#if defined(_WIN32)
        dll = LoadLibraryA(library);
        if (dll == NULL || !loadedApi(&g_api, dll)) {
            fprintf(stderr, "c-client: cannot use %s\n", library);
            return 1;
        }
#else
        fprintf(stderr, "c-client: --library is for Windows\n");
        return 2;
#endif
    }
    scenario = fopen(scenarioPath, "r");
    if (scenario == NULL) {
        fprintf(stderr, "c-client: cannot read %s\n", scenarioPath);
        return 2;
    }
    if (tracePath && (g_trace = fopen(tracePath, "w")) == NULL) {
        fprintf(stderr, "c-client: cannot write %s\n", tracePath);
        return 2;
    }
    /* Comes before the first scenario line, because closing a preview reports to this service. */
    check(g_api.report_manager_init(service, strlen(service)), "ombrex_report_manager_init", NULL);
    /* fgets takes at most 4095 characters at a time; a longer line would reach runLine in pieces,
       each treated as a line of its own. */
    while (fgets(line, sizeof line, scenario))
        runLine(line, &values, leaveOpen);
    fclose(scenario);
    if (g_trace)
        fclose(g_trace);
#if defined(_WIN32)
    if (dll) {
        /* From here on the pointers in g_api lead into unloaded code, so no library call, and no
           check() of a failed status, may follow. */
        if (!FreeLibrary(dll)) {
            fprintf(stderr, "c-client: FreeLibrary failed\n");
            return 1;
        }
        /* FreeLibrary succeeds even when it merely lowers the reference count; a NULL module
           handle shows that the DLL has really left the process. */
        printf("library unloaded: %s\n", GetModuleHandleA(library) == NULL ? "yes" : "no");
    }
#endif
    printf("c-client: %d failed calls\n", g_failures);
    /* Exit codes: 0 when everything succeeded, 1 for failed calls or a DLL that cannot be used or
       freed, 2 for bad arguments or files that cannot be opened. */
    return g_failures == 0 ? 0 : 1;
}
