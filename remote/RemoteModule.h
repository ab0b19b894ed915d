#pragma once
// The remote source as a loadable module (nimbo-remote.so), so that libcurl and expat are loaded
// only by a run that names a URL: a run of local files maps none of their libraries. The module
// is found at a path fixed when the program was built, from the program's own location, and
// only there; it exports one C function, this one, which makes the source from the run's
// settings (the environment's S3 and transfer settings are read inside it).
//
// The module and the program are built from one tree: the source made crosses between them as
// the byte source of nimbo_io, whose layout both were compiled with. The entry's name carries a
// number that changes whenever these settings or that interface change, so that a module of
// another build fails to load in words rather than being called wrongly.

#include "ByteSource.h"

struct TRemoteModuleSettings {
    unsigned InFlight = 16;      // requests in flight
    bool Anonymous = false;      // no signed requests, whatever credentials are set
    unsigned ListedKeys = 1000;  // keys a listing page asks for
};

// Makes the remote source, owned by the caller (deleted through its virtual destructor); none
// when it cannot be made. Never throws.
using TRemoteSourceMaker = TByteSource* (*)(const TRemoteModuleSettings* settings);
inline constexpr const char* kRemoteSourceMakerName = "nimbo_make_remote_source_v1";
