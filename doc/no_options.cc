#include "no_options.h"

const vq_option no_long_options[] = {
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, NO_ARG, 0, 0, 0, 0, 0, nullptr},
};
