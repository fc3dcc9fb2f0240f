// Placeholder until the synthesis lands.
#include "synthesis/ecg_gen.h"
