# The installer for Linux (README.md beside this file), install.sh at the top of the published
# tree, which the publishing step writes anew for the newest version, and publish-keys for the
# keys it carries; its stage tries it on the release as published, as users run it.
tools.installer := curl wget dash busybox-static qemu-user gnupg gpgv sqv shellcheck python3

# In the published tree, it owns install.sh and its signature, which each publish writes anew.
site_entries += install.sh install.sh.asc
site_changes += install.sh install.sh.asc
check_site_parts += check-site-installer
check-site-installer = bash release/installer/installer.sh check "$1"
# It comes after the channels' parts that are there before it, since it names what they publish
# (winget's package).
publish-installer: publish-files $(publish_parts)
	bash release/installer/installer.sh write "$(staged)" "$(ADDRESS)" "$(KEYS)"
publish_parts += publish-installer
publish-keys-installer: publish-keys-prepare $(publish_keys_parts)
	bash release/installer/installer.sh write "$(staged)" "$(ADDRESS)" "$(KEYS)"
publish_keys_parts += publish-keys-installer
.PHONY: publish-installer publish-keys-installer

# The installer tried on the release as published with a throwaway key, in a clone of this
# checkout, as users run it.
release_stages += $(stamps)/installer
$(stamps)/installer: $(stamps)/sums
	$(start)
	python3 release/installer/installer_test.py $(dist) .
	$(finish)
