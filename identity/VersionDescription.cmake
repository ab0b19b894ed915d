# The viewer's executable, whose name is also the program name in every header summary.
set(NIMBO_VIEWER_NAME "NimboAnalyzeHeader")

# The one description of the program's version resource. FileVersion is the project version;
# the Windows resource script and the block embedded in other executables are both generated
# from these values.
set(NIMBO_COMPANY_NAME "nimbo.example")
set(NIMBO_FILE_DESCRIPTION "Analyze Header")
set(NIMBO_FILE_VERSION "${PROJECT_VERSION}")
set(NIMBO_INTERNAL_NAME "")
set(NIMBO_LEGAL_COPYRIGHT "")
set(NIMBO_LEGAL_TRADEMARKS "")
set(NIMBO_ORIGINAL_FILENAME "")
set(NIMBO_PRODUCT_NAME "")
set(NIMBO_PRODUCT_VERSION "1.0.0.0")
set(NIMBO_COMMENTS "")
# US English, Windows code page 1252: the block "040904E4" and its translation entry.
set(NIMBO_VERSION_LANGUAGE "0x0409")
set(NIMBO_VERSION_CODEPAGE "1252")
string(REPLACE "." "," NIMBO_FILE_VERSION_COMMAS "${PROJECT_VERSION}")
