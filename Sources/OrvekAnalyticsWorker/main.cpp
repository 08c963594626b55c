/*
 * Passes the arguments, without the program name, to the analytics worker and exits with its
 * status.
 */
#include "OrvekAnalyticsWorker/AnalyticsWorker.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    return orvek::AnalyticsWorker::run(std::vector<std::string>(argv + 1, argv + argc));
}
