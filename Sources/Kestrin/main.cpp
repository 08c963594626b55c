/*
 * Passes the arguments on without the program name and returns the job's status.
 */
#include "Kestrin/Kestrin.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    return orvek::Kestrin::run(std::vector<std::string>(argv + 1, argv + argc));
}
