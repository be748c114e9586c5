// orvane_live_sim: the stand-in for Live 12 and its remote script on 127.0.0.1:9001.
#include "server.h"

int main(int argc, char** argv) {
  return orvane::sim::run_sim(std::vector<std::string>(argv + 1, argv + argc));
}
