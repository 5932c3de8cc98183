// A program for the singleton tests that need to watch a process exit.
//
// Usage: foundation_singleton_child MODE
//   destroy   creates a plain and a kept singleton; each destructor that runs at exit says so on
//             standard error ("plain destroyed", "kept destroyed")
//   exit-use  as destroy, and a static object built before main calls the kept singleton's
//             Instance() from its destructor, after the singletons' own statics are gone; it
//             prints "exit-use same=<0|1> constructions=<n>"
//   finalise  makes two objects kept until unload ("first", then "second"); a static object's
//             destructor uses the second after every static of main is gone ("exit-use second
//             alive"); each says "<name> destroyed" when the library's finaliser destroys it
//   nested    creates only Outer, whose constructor obtains Inner; at exit each destructor says
//             so, Outer's with whether Inner was still alive ("outer destroyed inner-alive=1")
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <ombrex/Foundation/Singleton.h>

#include "Foundation/KeptUntilUnload.h"

namespace {

void say(const std::string& text) {
    const std::string line = text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

int g_keptConstructions = 0;

class Plain : public Base::CSingleton<Plain> {
  public:
    ~Plain() { say("plain destroyed"); }

  private:
    friend class Base::CSingleton<Plain>;
    Plain() {}
};

class Kept : public Base::CSingleton<Kept> {
  public:
    ~Kept() { say("kept destroyed"); }

  private:
    friend class Base::CSingleton<Kept>;
    Kept() { ++g_keptConstructions; }
};

}  // namespace

// Kept as the log facade is: in static storage until unload, never destroyed.
template <>
Kept& Base::CSingleton<Kept>::Instance() {
    static ombrex::detail::KeptUntilUnload<Kept, ombrex::detail::AtUnload::Keep> kept;
    return *kept.get([] { return Kept(); });
}

namespace {

// Obtained only by Outer's constructor, after Outer's Instance() was first called.
bool g_innerAlive = false;

class Inner : public Base::CSingleton<Inner> {
  public:
    ~Inner() {
        g_innerAlive = false;
        say("inner destroyed");
    }

  private:
    friend class Base::CSingleton<Inner>;
    Inner() { g_innerAlive = true; }
};

class Outer : public Base::CSingleton<Outer> {
  public:
    ~Outer() { say("outer destroyed inner-alive=" + std::to_string(g_innerAlive ? 1 : 0)); }

  private:
    friend class Base::CSingleton<Outer>;
    Outer() { (void)Inner::Instance(); }
};

const char* g_mode = "";
Kept* g_kept = nullptr;

// Says when the finaliser destroys it.
struct Loud {
    ~Loud() { say(std::string(name) + " destroyed"); }
    const char* name;
};
ombrex::detail::KeptUntilUnload<Loud> g_first;
ombrex::detail::KeptUntilUnload<Loud> g_second;

// Built before main, so destroyed after every static made by Instance().
class ExitUser {
  public:
    ~ExitUser() {
        if (std::strcmp(g_mode, "finalise") == 0) {
            const Loud* second = g_second.get([] { return Loud{"late"}; });
            say(std::string("exit-use ") + (second ? second->name : "none") + " alive");
            return;
        }
        if (std::strcmp(g_mode, "exit-use") != 0) {
            return;
        }
        Kept& kept = Kept::Instance();
        say("exit-use same=" + std::to_string(&kept == g_kept ? 1 : 0) +
            " constructions=" + std::to_string(g_keptConstructions));
    }
};
ExitUser g_exitUser;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 ||
        (std::strcmp(argv[1], "destroy") != 0 && std::strcmp(argv[1], "exit-use") != 0 &&
         std::strcmp(argv[1], "finalise") != 0 && std::strcmp(argv[1], "nested") != 0)) {
        std::fprintf(stderr, "usage: %s destroy|exit-use|finalise|nested\n", argv[0]);
        return 2;
    }
    g_mode = argv[1];
    if (std::strcmp(g_mode, "nested") == 0) {
        (void)Outer::Instance();
        return 0;
    }
    if (std::strcmp(g_mode, "finalise") == 0) {
        g_first.get([] { return Loud{"first"}; });
        g_second.get([] { return Loud{"second"}; });
        return 0;
    }
    (void)Plain::Instance();
    g_kept = &Kept::Instance();
    return 0;
}
