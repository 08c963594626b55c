/*
 * Keeps the process's current network object in a function-local static, which setShared()
 * replaces and shared() returns, null until one is set.
 */
#include "OrvekNative/Bridge/ElectronNetwork.h"

namespace orvek {

namespace {

std::shared_ptr<ElectronNetwork>& installed()
{
    static std::shared_ptr<ElectronNetwork> network;
    return network;
}

} // namespace

std::shared_ptr<ElectronNetwork> ElectronNetwork::shared()
{
    return installed();
}

void ElectronNetwork::setShared(std::shared_ptr<ElectronNetwork> network)
{
    installed() = std::move(network);
}

} // namespace orvek
