# The apt repository's stage (README.md beside this file), which needs the Debian packages: the
# repository made from them with throwaway keys and tried with apt in copies of their build root.
# The release's own key is the releaser's.
tools.apt-repository := mmdebstrap zstd uidmap apt-utils gnupg lintian python3

release: $(stamps)/apt-repository

$(stamps)/apt-repository: $(stamps)/debian
	$(start)
	python3 release/apt-repository/apt_repository_test.py \
	  "$$(bash release/debian-packages/sbuild-root.sh $(debian_release))" $(dist)
	$(finish)
