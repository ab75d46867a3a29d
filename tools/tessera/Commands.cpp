#include "Commands.h"

namespace tessera::cli {

// In the order --help lists them.
const AddCommand kCommands[] = {
    AddList, AddModel, AddStatus, AddPush, AddPull, AddTime, AddPassCode, AddSystemCommands, AddSimStatus, AddDemo,
};
const size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

}  // namespace tessera::cli
