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

publish_parts += publish-apt-repository
publish-apt-repository: publish-files
	bash release/apt-repository/apt-repository.sh "$(staged)/apt" "$(ADDRESS:%/=%)/apt/" \
	  "$(KEYS)" KEYS $(dist) $(release_version)
publish_keys_parts += publish-keys-apt-repository
publish-keys-apt-repository: publish-keys-prepare
	bash release/apt-repository/apt-repository.sh "$(staged)/apt" "$(ADDRESS:%/=%)/apt/" \
	  "$(KEYS)" KEYS
.PHONY: publish-apt-repository publish-keys-apt-repository
