/*
 * Passes the command line unchanged to run_app, which does the rest.
 */
#include "app/app.h"

int main(int argc, char** argv) { orvane::app::run_app(argc, argv); }
