# The Windows installers' stage (README.md beside this file). Each Windows target's workflow
# builds and tests its installer beside its zip; this stage writes the winget manifests of all of
# them, for WINGET_ADDRESS, and checks them against the installers.
tools.windows-installers := wixl msitools faketime unzip python3-pefile
tools.winget := msitools python3-jsonschema python3-yaml
# Where the release's files are published, for the winget manifests: an example unless given.
WINGET_ADDRESS ?= https://example.org/tovar/releases/1/

release: $(stamps)/winget

$(stamps)/winget: $(addprefix $(stamps)/,$(filter windows-%,$(targets)))
	$(start)
	bash release/windows-installers/winget-manifests.sh $(WINGET_ADDRESS) $(dist)
	/usr/bin/python3 release/windows-installers/winget_test.py $(WINGET_ADDRESS) $(dist)
	$(finish)
