# The Windows installers' stage (README.md beside this file). Each Windows target's workflow
# builds and tests its installer beside its zip; this stage writes the winget manifests of all of
# them for an example address, aside, and checks them against the installers. Its part of the
# publishing step writes them into SITE/winget/ for the installers as published, and checks them.
tools.windows-installers := wixl msitools faketime unzip python3-pefile
tools.winget := msitools python3-jsonschema python3-yaml

release_stages += $(stamps)/winget

winget_check := $(stamps)/winget-check
$(stamps)/winget: $(addprefix $(stamps)/,$(filter windows-%,$(targets)))
	$(start)
	rm -rf $(winget_check)
	bash release/windows-installers/winget-manifests.sh https://example.org/tovar/ $(dist) \
	  $(winget_check)
	/usr/bin/python3 release/windows-installers/winget_test.py https://example.org/tovar/ \
	  $(dist) $(winget_check)
	$(finish)

# In the published tree, it owns winget/, where a publish adds and changes nothing but the
# version's manifests.
site_entries += winget
check_site_parts += check-site-winget
check-site-winget = /usr/bin/python3 release/windows-installers/check_winget.py "$1"
publish_parts += publish-winget
publish-winget: publish-files
	bash release/windows-installers/winget-manifests.sh "$(ADDRESS:%/=%)/$(release_version)/" \
	  "$(staged)/$(release_version)" "$(staged)/winget"
	/usr/bin/python3 release/windows-installers/winget_test.py \
	  "$(ADDRESS:%/=%)/$(release_version)/" "$(staged)/$(release_version)" "$(staged)/winget"
.PHONY: publish-winget
