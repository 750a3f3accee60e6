/*
 * Builds the table of command verbs once and hands the same table to every caller.
 */
#include "commands/table.h"

#include "commands/commands.h"

namespace commands {

cli::Verbs table() {
    // Being static, the array is built on the first call only.
    static const cli::Verb verbs[]{
        readVerb(),  pollVerb(), getVerb(),     setVerb(),        calibrateVerb(),
        applyVerb(), diffVerb(), addressVerb(), commissionVerb(), scanVerb(),
        portsVerb(), linkVerb(), bridgeVerb(),  plotVerb(),
    };
    return verbs;
}

} // namespace commands
