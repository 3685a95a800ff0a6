// Tokens for a program that loads the simulator-linked module with no test
// around it: VTSIM_TOKEN_DIR names a directory of state files, one per
// token, created blank on first use; VTSIM_TOKENS says how many (default 2).
#pragma once

namespace vtsim::pcsc {

// Puts the environment's tokens into their readers, once per process; does
// nothing when VTSIM_TOKEN_DIR is unset. Called before the first context.
void load_environment_tokens();

}  // namespace vtsim::pcsc
