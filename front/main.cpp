/*
 * Program entry: builds the system platform and argument list, then hands RunReportingErrors a
 * lambda that runs the program over a socket connector.
 */
#include "front/ErrorReport.h"
#include "front/Sendaro.h"
#include "net/Connection.h"
#include "system/ArgumentList.h"
#include "system/SystemPlatform.h"

int main(int argc, char** argv) {
  sendaro::SystemPlatform platform;
  const sendaro::ArgumentList arguments(argc, argv);
  return sendaro::RunReportingErrors(platform, [&] {
    // Made inside the lambda, so creating the connector also happens within RunReportingErrors.
    const auto connector = sendaro::MakeSocketConnector();
    return sendaro::run(arguments, platform, *connector);
  });
}
