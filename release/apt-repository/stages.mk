# The apt repository's stage (README.md beside this file), which needs the Debian packages: the
# repository made from them with throwaway keys and tried with apt in copies of the root of each
# Debian release they are checked in. Its part of the publishing step adds the release's packages
# to the repository in SITE/apt/, signed with the release's keys, which are the releaser's; its
# part of publish-keys signs it anew with a new keyring package.
tools.apt-repository := mmdebstrap zstd uidmap apt-utils gnupg lintian python3

release_stages += $(stamps)/apt-repository

$(stamps)/apt-repository: $(stamps)/debian $(stamps)/later-roots
	$(start)
	releases="$(debian_releases)"; \
	  bash release/debian-packages/releases.sh --check $$releases; \
	  for release in $$releases; do \
	    printf -- '-- the apt repository, in Debian %s\n' "$$release"; \
	    python3 release/apt-repository/apt_repository_test.py \
	      "$$(bash release/debian-packages/sbuild-root.sh "$$release")" $(dist); done
	$(finish)

# In the published tree, it owns apt/, where each publish makes the indexes and their signatures
# anew, and may make a new keyring package for the top.
site_entries += apt
site_changes += apt/dists/* apt/tovar-archive-keyring.deb
check_site_parts += check-site-apt-repository
check-site-apt-repository = python3 release/apt-repository/check_repository.py "$1"
publish_parts += publish-apt-repository
publish-apt-repository: publish-files
	bash release/apt-repository/apt-repository.sh "$(staged)/apt" "$(ADDRESS:%/=%)/apt/" \
	  "$(KEYS)" "$(staged)/KEYS" $(dist) $(release_version)
publish_keys_parts += publish-keys-apt-repository
publish-keys-apt-repository: publish-keys-prepare
	bash release/apt-repository/apt-repository.sh "$(staged)/apt" "$(ADDRESS:%/=%)/apt/" \
	  "$(KEYS)" "$(staged)/KEYS"
.PHONY: publish-apt-repository publish-keys-apt-repository
