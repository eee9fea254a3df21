#include "onboardingcoordinator.h"

#include "userdefaults.h"

OnboardingCoordinator::OnboardingCoordinator(QObject *parent) : QObject(parent) {}

void OnboardingCoordinator::finish()
{
    UserDefaults::setIsOnboarding(false);
    emit dismissRequested();
}
