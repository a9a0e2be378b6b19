/*
 * Hands control to `velmor::run`; if that returns, the exit status is 0.
 */
#include "app/app.hpp"

int main() { velmor::run(); }
