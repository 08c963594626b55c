// Compiled by the CompileCheck tests: every CHECK_ case except the control must fail to compile,
// because it would let a value computed at run time into a log line.

#include <string>

#include "SupportCore/OrvekDiagnosticLogger.h"

void use(const orvek::OrvekDiagnosticLogger& logger, const std::string& value, const char* pointer, int number)
{
    logger.error("literal text");
    logger.error({ "value: ", [&] { return value; } });
    static_cast<void>(pointer);
    static_cast<void>(number);
#if defined(CHECK_runtimeString)
    logger.error(value.c_str());
#elif defined(CHECK_runtimeBuffer)
    char buffer[16] = "changed later";
    buffer[0] = static_cast<char>(number);
    logger.error(buffer);
#elif defined(CHECK_runtimePointer)
    logger.error({ "value: ", pointer });
#elif defined(CHECK_plainValue)
    logger.error({ "value: ", value });
#elif defined(CHECK_builderText)
    orvek::OrvekLogMessage::StringInterpolation builder(0, 0);
    builder.appendLiteral(value.c_str());
#endif
}
