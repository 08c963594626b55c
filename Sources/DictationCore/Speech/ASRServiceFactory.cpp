#include "DictationCore/Speech/ASRServiceFactory.h"

#include "DictationCore/Speech/ParakeetService.h"

#include "Platform/Text/TextCharacters.h"

namespace orvek::ASRServiceFactory {

std::shared_ptr<ASRService> create(const std::string& provider, const std::optional<std::string>&)
{
    const auto name = platform::lowercased(provider);
    if (name == "parakeet")
        return std::make_shared<ParakeetService>(ParakeetServiceConfig::default_());
    return nullptr;
}

} // namespace orvek::ASRServiceFactory
