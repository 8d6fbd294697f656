#pragma once
#include <cstdio>
#include <ctime>
inline void TfxMark(const char *what) { timespec ts; clock_gettime(CLOCK_REALTIME, &ts); fprintf(stderr, "%s %.4f\n", what, ts.tv_sec + ts.tv_nsec*1e-9); }
