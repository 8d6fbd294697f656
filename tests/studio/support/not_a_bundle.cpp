/* not_a_bundle.cpp: a loadable library that is not a titlefx bundle (it exports no `main`). */
extern "C" __attribute__((visibility("default"))) int SomethingElse() { return 0; }
