// The C interface's version and the compiled-in keys.
#include "archive/archive_keys.h"
#include "quarlix/quarlix.h"

extern "C" {

unsigned quarlix_version_number(void) { return QUARLIX_VERSION_NUMBER; }

const char* quarlix_version_string(void) { return QUARLIX_VERSION_STRING; }

const unsigned char* quarlix_full_key(void) { return quarlix::FullKey.data(); }

const unsigned char* quarlix_demo_key(void) { return quarlix::DemoKey.data(); }

}  // extern "C"
