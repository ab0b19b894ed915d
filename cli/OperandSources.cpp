#include "OperandSources.h"

#ifdef NIMBO_HAVE_REMOTE
#include "RemoteSource.h"
#include "RemoteUrl.h"
#include "S3Settings.h"
#endif

namespace {

#ifdef NIMBO_HAVE_REMOTE
// Made on the first URL, once, with the settings of the environment (the AWS CLI's names).
TByteSource& RemoteSource() {
    static TRemoteSource source(FetchSettingsFrom(ProcessEnvironment()),
                                S3SettingsFrom(ProcessEnvironment(), false));
    return source;
}
#endif

}  // namespace

bool IsRemoteOperand([[maybe_unused]] const std::string& operand) {
#ifdef NIMBO_HAVE_REMOTE
    return NamesRemoteFile(operand);
#else
    return false;
#endif
}

TByteSource& OperandSource(const std::string& operand) {
#ifdef NIMBO_HAVE_REMOTE
    if (IsRemoteOperand(operand)) return RemoteSource();
#endif
    (void)operand;
    return LocalSource();
}
